// A child process that adds cubes and backs up the index round after round
// is killed with SIGKILL before a different file write in each trial, spread
// over all its backups, for each encryption mode of the index files. The
// next start restores the last complete index or the one after it: every
// cube whose backup had completed is found in both tables, nothing is
// reported damaged, no cube file is deleted, and a backup of what was
// restored comes back whole at the start after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_inst_fixture.h"
#include "tests/support/index_backup_crash_child.h"
#include "tests/support/index_backup_fixture.h"

namespace {

using namespace IndexBackupCrashTest;
using IndexBackupTest::BackupManager;

constexpr uint32_t kRounds = 4;
constexpr uint32_t kTrialsPerMode = 12;
constexpr HRESULT kNoMaster = MakeHResult(0x800645DEu);

// How a child run ended.
struct RunOutcome {
  Report last;          // its last message
  bool killed = false;  // stopped at the kill point and killed there
  int exitCode = -1;    // when it ended by itself
};

// A killed process's writes stay in the page cache, so the kills need no
// real disk sync: the scratch folders go to memory where the system offers
// it, and the many syncs of the trials then cost next to nothing.
class ScratchInMemory {
 public:
  ScratchInMemory() {
    if (const char* previous = std::getenv("TMPDIR")) saved_ = previous;
    std::error_code ignored;
    if (std::filesystem::is_directory("/dev/shm", ignored)) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ~ScratchInMemory() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScratchInMemory(const ScratchInMemory&) = delete;
  ScratchInMemory& operator=(const ScratchInMemory&) = delete;

 private:
  std::optional<std::string> saved_;
};

class IndexBackupCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_ = env_.Job(200, 1);
    for (uint32_t n = 1; n <= kRounds * kCubesPerRound; ++n) env_.FiledCube(CrashCubeId(n), job_.Get(), -3);
    ASSERT_EQ(ModuleGlobalsHolder::Get()->GetKeyManager(keys_.Receive()), S_OK);
    ASSERT_TRUE(keys_);
  }

  // A manager as Init leaves it over the cube folder, in mode `mode` (the
  // key manager only for mode 2, as Init chooses).
  ZrCOM::ComPtr<BackupManager> Started(int32_t mode) {
    ZrCOM::ComPtr<BackupManager> manager = IndexBackupTest::MakeBackupManager();
    manager->PrepareAsInit(env_.Folder(), mode, mode == 2 ? keys_.Get() : nullptr);
    return manager;
  }

  RunOutcome RunChild(int32_t mode, uint32_t killAt) {
    RunOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0) {
      ADD_FAILURE() << "pipe";
      return outcome;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(channel[0]);
      ZrCOM::ComPtr<BackupManager> manager = Started(mode);
      PublishAndBackUp(*manager.Get(), kRounds, killAt, channel[1]);
    }
    ::close(channel[1]);
    if (child < 0) {
      ::close(channel[0]);
      ADD_FAILURE() << "fork";
      return outcome;
    }
    Report report;
    while (::read(channel[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
      outcome.last = report;
      if (report.stopped != 0) {
        ::kill(child, SIGKILL);
        outcome.killed = true;
      }
    }
    ::close(channel[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (outcome.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    return outcome;
  }

  // Restores as a start does; checks what came back against the rounds whose
  // backup had completed. The cubes restored.
  std::vector<GUID> ExpectRestored(BackupManager& manager, uint32_t completedRounds, const std::string& what) {
    SCOPED_TRACE(what);
    log_.Clear();
    const HRESULT hr = manager.RestoreCache(false);
    if (completedRounds == 0 && hr == kNoMaster) {
      // The first backup died before the pool's master file: a look-up
      // index written before it is reported unread and kept for later.
      EXPECT_FALSE(std::filesystem::exists(env_.Native("CubePool0.idx")));
      EXPECT_EQ(log_.CountStarting("Error", ""), log_.CountStarting("Error", LookupUnread()));
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(log_.CountStarting("Error", ""), 0u) << "damage reported after a kill";
    }

    const uint32_t completed = completedRounds * kCubesPerRound;
    std::vector<GUID> restored;
    for (uint32_t n = 1; n <= kRounds * kCubesPerRound; ++n) {
      ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(manager.poolTable_->Find(CrashCubeId(n)));
      ZrBase::SmartPtrI<CubeLKUPItem> item = ZrBase::AttachPtr(manager.lookupTable_->Find(DefinitionOf(n)));
      if (n <= completed) {
        EXPECT_TRUE(entry) << "cube " << n << " lost from the pool";
        EXPECT_TRUE(item) << "cube " << n << " lost from the look-up table";
      }
      // At most the round after the last completed one came back.
      if (n > completed + kCubesPerRound) {
        EXPECT_FALSE(entry) << "cube " << n;
      }
      if (entry) restored.push_back(CrashCubeId(n));
    }
    EXPECT_EQ(manager.poolTable_->GetItemCount(), static_cast<int32_t>(restored.size()));
    return restored;
  }

  // The start of the Error that names the look-up index as not read.
  std::string LookupUnread() const {
    return "Cube Manager: the index " + ZrBase::WideCharToUTF8(env_.Folder()) + "\\CubeLKUP0.idx was not read";
  }

  void ExpectEveryCubeFileThere() {
    for (uint32_t n = 1; n <= kRounds * kCubesPerRound; ++n) {
      EXPECT_TRUE(std::filesystem::exists(env_.NativeOf(GetCubeFileName(env_.Folder(), CrashCubeId(n))))) << n;
      EXPECT_TRUE(std::filesystem::exists(env_.NativeOf(GetCubeInfoFileName(env_.Folder(), CrashCubeId(n))))) << n;
    }
  }

  // The index files and what a kill left of their temporary files.
  void RemoveIndex() {
    for (const auto& entry : std::filesystem::directory_iterator(env_.Native())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("CubePool", 0) == 0 || name.rfind("CubeLKUP", 0) == 0) std::filesystem::remove(entry.path());
    }
  }

  ScratchInMemory scratch_;  // before the environment, which makes its folders
  CubeInstTest::Environment env_;
  IndexBackupTest::TraceLog log_;
  ZrCOM::ComPtr<CubeHost::ReportInstance> job_;
  ZrBase::SmartPtrI<KeyManager::KeyManager> keys_;
};

TEST_F(IndexBackupCrashTest, AKilledBackupLeavesTheLastCompleteIndexOrTheNext) {
  for (const int32_t mode : {-3, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // A run without kill counts the writes of all rounds.
    const RunOutcome whole = RunChild(mode, 0);
    ASSERT_EQ(whole.exitCode, 0);
    ASSERT_EQ(whole.last.completedRounds, kRounds);
    const uint32_t writes = whole.last.writes;
    ASSERT_GE(writes, kTrialsPerMode);
    RemoveIndex();

    for (uint32_t trial = 0; trial < kTrialsPerMode; ++trial) {
      // From the first write to the last, evenly.
      const uint32_t killAt = 1 + trial * (writes - 1) / (kTrialsPerMode - 1);
      const std::string what = "killed before write " + std::to_string(killAt) + " of " + std::to_string(writes);
      SCOPED_TRACE(what);
      const RunOutcome run = RunChild(mode, killAt);
      ASSERT_TRUE(run.killed) << "exit " << run.exitCode;

      ZrCOM::ComPtr<BackupManager> restarted = Started(mode);
      const std::vector<GUID> restored = ExpectRestored(*restarted.Get(), run.last.completedRounds, "first start");
      ExpectEveryCubeFileThere();

      // What was restored is backed up again and comes back whole.
      EXPECT_EQ(restarted->BackupCache(false), S_OK);
      restarted->initialised_ = false;
      ZrCOM::ComPtr<BackupManager> next = Started(mode);
      EXPECT_EQ(ExpectRestored(*next.Get(), run.last.completedRounds, "second start"), restored);
      next->initialised_ = false;
      ExpectEveryCubeFileThere();
      RemoveIndex();
    }
  }
}

}  // namespace
