// A process persisting a cube is killed at many points of its writes:
// afterwards each of the cube's files is one whole version, the old or the
// new, and the cube loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;
namespace S = CubeInstStatus;

constexpr int kTrialsPerKeyType = 10;

// Persists the two instances in turn for ever; each holds one version of
// the same cube in memory, so every persist replaces both files.
[[noreturn]] void PersistForEver(CLYRCubeInst& first, CLYRCubeInst& second, LONG keyType, int readyPipe) {
  const char ready = 'r';
  if (::write(readyPipe, &ready, 1) != 1) ::_exit(2);
  for (;;) {
    for (CLYRCubeInst* cube : {&first, &second}) {
      cube->ChangeStatus(S::kInfoFileDirty | S::kCubeFileDirty, 0);
      if (cube->Persist(keyType, kPartialKey, nullptr, nullptr) != S_OK) ::_exit(3);
    }
  }
}

TEST(CubeFilesCrashTest, AKilledPersistLeavesTheOldOrTheNewVersionOfEachFile) {
  Environment env;
  ZrCOM::ComPtr<CubeHost::ReportInstance> jobA = env.Job(20000, 1);
  ZrCOM::ComPtr<CubeHost::ReportInstance> jobB = env.Job(30000, 2);
  const GUID id = CubeId(1);
  for (const LONG keyType : {-3, 2}) {
    ZrCOM::ComPtr<CLYRCubeInst> b = env.LoadedCube(id, jobB.Get(), keyType);
    ZrCOM::ComPtr<CLYRCubeInst> a = env.LoadedCube(id, jobA.Get(), keyType);
    const int32_t sizeA = a->GetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB);
    const int32_t sizeB = b->GetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB);
    ASSERT_NE(sizeA, sizeB);

    // One round of both persists, to spread the kill points over it.
    const auto start = std::chrono::steady_clock::now();
    for (CLYRCubeInst* cube : {b.Get(), a.Get()}) {
      cube->ChangeStatus(S::kInfoFileDirty | S::kCubeFileDirty, 0);
      ASSERT_EQ(cube->Persist(keyType, kPartialKey, nullptr, nullptr), S_OK);
    }
    const auto round = std::chrono::steady_clock::now() - start;

    int seenVersions = 0;
    for (int trial = 0; trial < kTrialsPerKeyType; ++trial) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(ready[0]);
        PersistForEver(*b.Get(), *a.Get(), keyType, ready[1]);
      }
      ::close(ready[1]);
      char byte = 0;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
      ::close(ready[0]);
      // The kill point: a different fraction of a round in each trial.
      std::this_thread::sleep_for(round * (trial + 1) * 2 / (kTrialsPerKeyType + 1));
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, key type " << keyType;

      ZrCOM::ComPtr<CLYRCubeInst> fresh = env.NewCube(id);
      ASSERT_EQ(fresh->LoadCubeInfo(env.Folder()), S_OK) << "trial " << trial << ", key type " << keyType;
      const int32_t size = fresh->GetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB);
      EXPECT_TRUE(size == sizeA || size == sizeB) << size;
      ASSERT_EQ(fresh->Load(env.ObjectSource(), 0, nullptr, &env.manager, false), S_OK)
          << "trial " << trial << ", key type " << keyType;
      const auto table = Environment::LoadedTable(*fresh.Get());
      const bool isA = *table == *jobA->Table();
      const bool isB = *table == *jobB->Table();
      EXPECT_TRUE(isA || isB) << "trial " << trial;
      seenVersions |= (isA ? 1 : 0) | (isB ? 2 : 0);
    }
    // The kills landed in both halves of the round at least once.
    EXPECT_EQ(seenVersions, 3) << "key type " << keyType;
  }
}

}  // namespace
