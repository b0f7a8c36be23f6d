// A forked child restores a manager that holds two imported cubes, imports
// the same folder again (each cube replacing the live one of its id) and
// backs up; it is killed with SIGKILL before a chosen file write, the trials
// spread over all its writes. The next start finds both cubes, each loading
// its whole data from its own files: the live cube is never lost and no
// partly imported cube is pooled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/win32/io_observer.h"
#include "tests/support/cube_import_fixture.h"

namespace {

using namespace CubeImportTest;

constexpr uint32_t kTrials = 10;

// Counts the process's file writes; at write `killAt` (from 1; 0 never) it
// tells the parent and waits for the kill.
class KillPoint : public ZrWin32::IoObserver {
 public:
  KillPoint(uint32_t killAt, int pipe) : killAt_(killAt), pipe_(pipe) {}
  ZrWin32::IoOutcome OnTransfer(ZrWin32::IoCall call, uint64_t) override {
    if (call != ZrWin32::IoCall::Write) return {};
    if (++writes_ == killAt_) {
      Tell(1);
      for (;;) ::pause();
    }
    return {};
  }
  void Tell(uint32_t stopped) {
    const uint32_t message[2] = {writes_, stopped};
    if (::write(pipe_, message, sizeof message) != static_cast<ssize_t>(sizeof message)) ::_exit(2);
  }

 private:
  const uint32_t killAt_;
  const int pipe_;
  uint32_t writes_ = 0;
};

class CubeImportCrashTest : public ImportFixture {
 protected:
  // The re-import in a child, killed at write `killAt` (0: runs to the end).
  // Returns the child's writes when it stopped or ended.
  uint32_t RunChild(uint32_t killAt) {
    int pipes[2];
    EXPECT_EQ(::pipe(pipes), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipes[0]);
      KillPoint killPoint(killAt, pipes[1]);
      ZrWin32::ScopedIoObserver installed(killPoint);
      auto manager = Started("m2", -3);
      if (manager->RestoreCache(false) != S_OK) ::_exit(3);
      LONG count = 0;
      if (manager->ImportCubes(&kDefinitionId, &kDefinitionId, Exchange(), nullptr, &GUID_NULL, &count, false) != S_OK ||
          count != 2) {
        ::_exit(4);
      }
      if (manager->BackupCache(false) != S_OK) ::_exit(5);
      killPoint.Tell(0);
      ::_exit(0);
    }
    ::close(pipes[1]);
    uint32_t message[2] = {0, 0};
    const bool told = ::read(pipes[0], message, sizeof message) == static_cast<ssize_t>(sizeof message);
    ::close(pipes[0]);
    if (told && message[1] == 1) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(told);
    if (killAt == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return message[0];
  }

  // The state the trials start from: both cubes imported and backed up.
  void Snapshot() {
    std::filesystem::copy(env_.Native("m2"), env_.Native("m2.start"), std::filesystem::copy_options::recursive);
  }
  void Reset() {
    std::filesystem::remove_all(env_.Native("m2"));
    std::filesystem::copy(env_.Native("m2.start"), env_.Native("m2"), std::filesystem::copy_options::recursive);
  }
};

TEST_F(CubeImportCrashTest, AKilledReImportNeverLosesTheLiveCubeNorPoolsAPartialOne) {
  ExportTwo();
  auto job = env_.Job(64, 1);
  {
    auto first = Started("m2", -3);
    ASSERT_EQ(Import(*first.Get()), 2);
    ASSERT_EQ(first->BackupCache(false), S_OK);
  }
  Snapshot();
  const uint32_t writes = RunChild(0);
  ASSERT_GT(writes, 2u);

  for (uint32_t trial = 0; trial < kTrials; ++trial) {
    Reset();
    const uint32_t killAt = 1 + trial * (writes - 1) / (kTrials - 1);
    RunChild(killAt);
    auto restarted = Started("m2", -3);
    ASSERT_EQ(restarted->RestoreCache(false), S_OK) << "killed at write " << killAt;
    for (uint32_t n = 0; n < cubes_.size(); ++n) {
      CLYRCubeInst* cube = restarted->Pooled(cubes_[n].id);
      ASSERT_NE(cube, nullptr) << "cube " << n << ", killed at write " << killAt;
      EXPECT_EQ(cube->GetField(&CubeInfoRecord::cubeFilePath),
                GetCubeFileName(env_.Folder() + u"\\m2", cubes_[n].id));
      ASSERT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, restarted.Get(), false), S_OK)
          << "cube " << n << ", killed at write " << killAt;
      EXPECT_EQ(*CubeInstTest::Environment::LoadedTable(*cube), *env_.Job(64, n + 1)->Table());
    }
    restarted->SetInitialised(false);
  }
}

}  // namespace
