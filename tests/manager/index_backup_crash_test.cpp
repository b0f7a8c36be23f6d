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
#include <map>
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
// Rounds after kRounds, written by a start whose tables have fewer buckets.
constexpr uint32_t kLaterRounds = 2;
constexpr uint32_t kAllCubes = (kRounds + kLaterRounds) * kCubesPerRound;
constexpr uint32_t kTrialsPerMode = 12;
constexpr uint32_t kShrinkTrials = 12;
constexpr uint32_t kBucketBits = 3;       // the tables of PrepareAsInit
constexpr uint32_t kFewerBucketBits = 2;
constexpr HRESULT kNoMaster = MakeHResult(0x800645DEu);
constexpr char kNoLookupEntry[] = "Cube Manager: no look-up entry could be made";

// Kill point `trial` of `trials`: from the first write to the last, evenly.
uint32_t SpreadKillPoint(uint32_t trial, uint32_t trials, uint32_t writes) {
  return 1 + trial * (writes - 1) / (trials - 1);
}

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
    ASSERT_EQ(ModuleGlobalsHolder::Get()->GetKeyManager(keys_.Receive()), S_OK);
    ASSERT_TRUE(keys_);
  }

  // A manager as Init leaves it over the cube folder, in mode `mode` (the
  // key manager only for mode 2, as Init chooses), with tables of
  // 2^bits buckets.
  ZrCOM::ComPtr<BackupManager> Started(int32_t mode, uint32_t bits = kBucketBits) {
    ZrCOM::ComPtr<BackupManager> manager = IndexBackupTest::MakeBackupManager();
    KeyManager::KeyManager* keys = mode == 2 ? keys_.Get() : nullptr;
    manager->PrepareAsInit(env_.Folder(), mode, keys);
    if (bits != kBucketBits) {
      const auto buckets = static_cast<int32_t>(1u << bits);
      manager->lookupTable_ = MakeCounted<CubeLookupTable>(buckets, bits, keys);
      manager->poolTable_ = MakeCounted<CubePoolTable>(buckets, bits, keys);
    }
    return manager;
  }

  // Runs rounds firstRound .. lastRound in a child started over the folder.
  RunOutcome RunChild(int32_t mode, uint32_t killAt, uint32_t firstRound = 1, uint32_t lastRound = kRounds,
                      uint32_t bits = kBucketBits) {
    RunOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0) {
      ADD_FAILURE() << "pipe";
      return outcome;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(channel[0]);
      ZrCOM::ComPtr<BackupManager> manager = Started(mode, bits);
      PublishAndBackUp(*manager.Get(), firstRound, lastRound, killAt, channel[1],
                       [this](uint32_t n) { env_.FiledCube(CrashCubeId(n), job_.Get(), -3); });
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
      EXPECT_EQ(log_.CountStarting("Error", ""),
                log_.CountStarting("Error", LookupUnread()) + log_.CountStarting("Error", kNoLookupEntry));
    } else {
      EXPECT_EQ(hr, S_OK);
      // A cube found by its files alone cannot be loaded here for its
      // prompt answers (the manager has no object source): that is no damage.
      EXPECT_EQ(log_.CountStarting("Error", ""), log_.CountStarting("Error", kNoLookupEntry))
          << "damage reported after a kill";
    }

    const uint32_t completed = completedRounds * kCubesPerRound;
    std::vector<GUID> restored;
    for (uint32_t n = 1; n <= kAllCubes; ++n) {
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

  // The files of the cubes of the completed rounds.
  void ExpectEveryCubeFileThere(uint32_t completedRounds) {
    for (uint32_t n = 1; n <= completedRounds * kCubesPerRound; ++n) {
      EXPECT_TRUE(std::filesystem::exists(env_.NativeOf(GetCubeFileName(env_.Folder(), CrashCubeId(n))))) << n;
      EXPECT_TRUE(std::filesystem::exists(env_.NativeOf(GetCubeInfoFileName(env_.Folder(), CrashCubeId(n))))) << n;
    }
  }

  // A start after the kill, a backup of what it restored, and the start
  // after that, which finds the same cubes.
  void ExpectTwoStarts(int32_t mode, uint32_t bits, uint32_t completedRounds) {
    ZrCOM::ComPtr<BackupManager> restarted = Started(mode, bits);
    const std::vector<GUID> restored = ExpectRestored(*restarted.Get(), completedRounds, "first start");
    ExpectEveryCubeFileThere(completedRounds);
    EXPECT_EQ(restarted->BackupCache(false), S_OK);
    restarted->initialised_ = false;
    ZrCOM::ComPtr<BackupManager> next = Started(mode, bits);
    EXPECT_EQ(ExpectRestored(*next.Get(), completedRounds, "second start"), restored);
    next->initialised_ = false;
    ExpectEveryCubeFileThere(completedRounds);
  }

  // The index files by name, with their bytes.
  std::map<std::string, std::string> IndexFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(env_.Native())) {
      const std::string name = entry.path().filename().string();
      if (IsIndexFile(name)) files[name] = env_.ReadNative(entry.path().string());
    }
    return files;
  }
  void PutBack(const std::map<std::string, std::string>& files) {
    RemoveIndex();
    for (const auto& [name, bytes] : files) env_.WriteNative(env_.Native(name), bytes);
  }

  // The files of the cubes after the first `rounds` rounds, which a start
  // would find again.
  void RemoveCubesAfter(uint32_t rounds) {
    for (uint32_t n = rounds * kCubesPerRound + 1; n <= kAllCubes; ++n) {
      std::filesystem::remove(env_.NativeOf(GetCubeFileName(env_.Folder(), CrashCubeId(n))));
      std::filesystem::remove(env_.NativeOf(GetCubeInfoFileName(env_.Folder(), CrashCubeId(n))));
    }
  }

  // The index files and what a kill left of their temporary files.
  void RemoveIndex() {
    for (const auto& entry : std::filesystem::directory_iterator(env_.Native())) {
      if (IsIndexFile(entry.path().filename().string())) std::filesystem::remove(entry.path());
    }
  }
  static bool IsIndexFile(const std::string& name) {
    return name.rfind("CubePool", 0) == 0 || name.rfind("CubeLKUP", 0) == 0;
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
    RemoveCubesAfter(0);

    for (uint32_t trial = 0; trial < kTrialsPerMode; ++trial) {
      const uint32_t killAt = SpreadKillPoint(trial, kTrialsPerMode, writes);
      SCOPED_TRACE("killed before write " + std::to_string(killAt) + " of " + std::to_string(writes));
      const RunOutcome run = RunChild(mode, killAt);
      ASSERT_TRUE(run.killed) << "exit " << run.exitCode;

      ExpectTwoStarts(mode, kBucketBits, run.last.completedRounds);
      RemoveIndex();
      RemoveCubesAfter(0);
    }
  }
}

}  // namespace

// A start whose tables have fewer buckets than the index it restores
// rewrites every bucket, and its master keeps naming the larger file count
// until the surplus files are swept. Killed anywhere in its backups, it hides
// no bucket file from the next start.
TEST_F(IndexBackupCrashTest, AKilledBackupOfFewerBucketsHidesNoBucketFile) {
  const int32_t mode = -3;
  ASSERT_EQ(RunChild(mode, 0).exitCode, 0);
  const std::map<std::string, std::string> before = IndexFiles();
  ASSERT_EQ(before.count("CubePool8.idx"), 1u);
  const RunOutcome whole = RunChild(mode, 0, kRounds + 1, kRounds + kLaterRounds, kFewerBucketBits);
  ASSERT_EQ(whole.exitCode, 0);
  ASSERT_EQ(whole.last.completedRounds, kRounds + kLaterRounds);
  const uint32_t writes = whole.last.writes;
  ASSERT_GE(writes, kShrinkTrials);
  // Done in full, the sweep removed the files beyond the four buckets.
  EXPECT_TRUE(std::filesystem::exists(env_.Native("CubePool4.idx")));
  EXPECT_FALSE(std::filesystem::exists(env_.Native("CubePool5.idx")));

  for (uint32_t trial = 0; trial < kShrinkTrials; ++trial) {
    const uint32_t killAt = SpreadKillPoint(trial, kShrinkTrials, writes);
    SCOPED_TRACE("killed before write " + std::to_string(killAt) + " of " + std::to_string(writes));
    PutBack(before);
    RemoveCubesAfter(kRounds);
    const RunOutcome run = RunChild(mode, killAt, kRounds + 1, kRounds + kLaterRounds, kFewerBucketBits);
    ASSERT_TRUE(run.killed) << "exit " << run.exitCode;
    ExpectTwoStarts(mode, kFewerBucketBits, run.last.completedRounds);
  }
}

// A master file cut short anywhere, as a writer that does not replace it
// whole could leave it, is never taken for an index.
TEST_F(IndexBackupCrashTest, AMasterCutShortAnywhereIsRefused) {
  for (const int32_t mode : {-3, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(RunChild(mode, 0).exitCode, 0);
    const std::map<std::string, std::string> index = IndexFiles();
    for (const char* master : {"CubePool0.idx", "CubeLKUP0.idx"}) {
      const std::string whole = index.at(master);
      const std::u16string path = env_.Folder() + u"\\" + ZrBase::UTF8ToWideChar(master);
      for (size_t length = 0; length < whole.size(); ++length) {
        env_.WriteNative(env_.Native(master), whole.substr(0, length));
        ZrCOM::ComPtr<BackupManager> manager = Started(mode);
        uint32_t count = 0;
        EXPECT_NE(manager->LoadIndex0(path, &count, std::string(master) == "CubePool0.idx"), S_OK)
            << master << " cut to " << length << " of " << whole.size() << " bytes";
        manager->initialised_ = false;
      }
      env_.WriteNative(env_.Native(master), whole);
    }
    RemoveIndex();
    RemoveCubesAfter(0);
  }
}
