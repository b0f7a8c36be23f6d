// The manager's backup thread under the manual runtime: a request starts the
// thread and is served by a backup of both tables; the shut-down wakes the
// thread, which leaves without another backup, before the tables go.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CubeServer/include/status_codes.h"
#include "platform/runtime/manual_runtime.h"
#include "tests/support/index_backup_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using namespace IndexBackupTest;

using TestSupport::WaitFor;

TEST(IndexBackupThread, ARequestStartsTheThreadAndTheShutDownEndsIt) {
  ZrRuntime::ManualRuntime runtime;
  ZrRuntime::ScopedRuntime installed(runtime);  // before the manager creates its event
  ProjectFolder folder;
  TraceLog log;
  auto manager = MakeBackupManager();
  manager->PrepareAsInit(folder.Module());
  // An active cube with data whose info file the backup writes: it outlives
  // the shut-down, and the restart reads it.
  const auto entry = manager_tables_test::MakeEntry(manager_tables_test::KeyInBucket(2, 7));
  entry->GetInstance()->SetCubeDirectory(folder.Module());
  entry->GetInstance()->ChangeStatus(CubeInstStatus::kActive | CubeInstStatus::kDataReady | CubeInstStatus::kInfoFileDirty, 0);
  manager->poolTable_->Insert(entry.Get(), manager_tables_test::KeyInBucket(2, 7));

  ASSERT_EQ(manager->RequestBackup(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return log.Has("Trace", "Cube Manager: BackupCubePool finish"); }));
  ASSERT_TRUE(runtime.WaitForWaiters(1));  // back to waiting for the next index check
  EXPECT_TRUE(folder.Exists("CubePool0.idx"));
  EXPECT_TRUE(folder.Exists("CubeLKUP0.idx"));
  EXPECT_TRUE(folder.Exists("CubePool3.idx"));
  {
    ZrCOM::ObjectLockGuard hold(*manager.Get());
    EXPECT_TRUE(manager->backupThreadAlive_);
    EXPECT_EQ(manager->backupRequests_.Get(), 0);
  }

  ASSERT_EQ(manager->Uninit(), S_OK);
  EXPECT_TRUE(log.Has("Info", "Cube backup thread exits."));
  EXPECT_FALSE(manager->backupThread_);
  EXPECT_EQ(manager->RequestBackup(), KPL_CUBEMANANGER_NOT_INITIALIZED);

  // The last backup of the shut-down wrote the pool once more; a restart
  // finds the cube.
  auto restarted = MakeBackupManager();
  restarted->PrepareAsInit(folder.Module());
  EXPECT_EQ(restarted->RestoreCache(false), S_OK);
  EXPECT_EQ(restarted->poolTable_->GetItemCount(), 1);
  restarted->initialised_ = false;
}

}  // namespace
