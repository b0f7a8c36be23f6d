// Backup and restore of the manager's tables through the project folder: a
// backup comes back at the next start; a master file that cannot be read at
// start-up is reported, leaves its tables empty and is never followed by a
// backup that touches the index; the last backup of a shut-down during the
// start-up loading names every cube read at start-up; the index files copy.
#include <gtest/gtest.h>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/backup/cube_manager_restore_state.h"
#include "tests/support/index_backup_fixture.h"

namespace {

using namespace IndexBackupTest;
using manager_tables_test::KeyInBucket;
using manager_tables_test::MakeEntry;

constexpr char kUnrestored[] = "Cube Manager: the ";

class IndexRestoreTest : public ::testing::Test {
 protected:
  // A manager as Init leaves it, over the project folder.
  ZrCOM::ComPtr<BackupManager> Started() {
    ZrCOM::ComPtr<BackupManager> manager = MakeBackupManager();
    manager->PrepareAsInit(folder_.Module());
    started_.push_back(manager);
    return manager;
  }
  void TearDown() override {
    for (auto& manager : started_) manager->initialised_ = false;
  }
  // Backs up a pool of `count` active cubes with data; the backup writes their
  // cube-info files too, which the next start reads.
  void BackUpPool(uint32_t count) {
    auto manager = Started();
    AddCubes(*manager.Get(), 0, count);
    ASSERT_EQ(manager->BackupCache(false), S_OK);
  }
  // Cubes first .. first + count - 1 into the manager's pool.
  void AddCubes(BackupManager& manager, uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i) {
      const auto entry = MakeEntry(KeyInBucket(i % 8, i));
      entry->GetInstance()->SetCubeDirectory(folder_.Module());
      entry->GetInstance()->ChangeStatus(CubeInstStatus::kActive | CubeInstStatus::kDataReady | CubeInstStatus::kInfoFileDirty, 0);
      manager.poolTable_->Insert(entry.Get(), KeyInBucket(i % 8, i));
    }
  }
  bool Pooled(BackupManager& manager, uint32_t i) {
    return ZrBase::SmartPtrI<CubeInfo>(ZrBase::AttachPtr(manager.poolTable_->Find(KeyInBucket(i % 8, i)))).Get() !=
           nullptr;
  }

  // The index files with their contents.
  std::map<std::string, std::string> IndexFiles() const {
    std::map<std::string, std::string> files = folder_.Snapshot();
    std::erase_if(files, [](const auto& file) { return !file.first.ends_with(".idx"); });
    return files;
  }

  ProjectFolder folder_;
  TraceLog log_;
  std::vector<ZrCOM::ComPtr<BackupManager>> started_;
};

TEST_F(IndexRestoreTest, ABackupComesBackAtTheNextStart) {
  BackUpPool(20);
  EXPECT_TRUE(folder_.Exists("CubePool0.idx"));
  EXPECT_TRUE(folder_.Exists("CubeLKUP0.idx"));
  EXPECT_TRUE(log_.Has("Trace", "Cube Manager: BackupCubePool finish"));

  auto restarted = Started();
  EXPECT_EQ(restarted->RestoreCache(false), S_OK);
  EXPECT_EQ(restarted->poolTable_->GetItemCount(), 20);
  EXPECT_EQ(restarted->cubeCount_.Get(), 20);
  EXPECT_EQ(log_.CountStarting("Error", kUnrestored), 0u);
}

// Cubes written after the last backup (a crash came before the next one) are
// found by their cube-info files; a cube deleted since, at once or with its
// files' deletion deferred, is not.
TEST_F(IndexRestoreTest, CubesWrittenAfterTheLastBackupComeBackUnlessDeleted) {
  auto running = Started();
  AddCubes(*running.Get(), 0, 3);
  ASSERT_EQ(running->BackupCache(false), S_OK);
  AddCubes(*running.Get(), 3, 3);
  ASSERT_EQ(running->PoolOp(PoolOpCode::kPersistAll, true), S_OK);  // their files, no index
  ASSERT_EQ(running->DeleteCubeInst(running->poolTable_.Get(), KeyInBucket(0, 0), false), S_OK);
  running->clusterNodeCount_.store(1);  // other nodes may still read the files
  ASSERT_EQ(running->DeleteCubeInst(running->poolTable_.Get(), KeyInBucket(3, 3), false), S_OK);
  ASSERT_EQ(running->DeleteCubeInst(running->poolTable_.Get(), KeyInBucket(1, 1), false), S_OK);
  running->initialised_ = false;  // killed: no last backup

  auto restarted = Started();
  EXPECT_EQ(restarted->RestoreCache(false), S_OK);
  for (uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Pooled(*restarted.Get(), i), i == 2 || i == 4 || i == 5);
  }
  EXPECT_EQ(restarted->cubeCount_.Get(), 3);
}

TEST_F(IndexRestoreTest, AnUnreadableMasterIsReportedAndTheIndexIsNeverTouched) {
  BackUpPool(12);
  const std::string good = folder_.Read("CubePool0.idx");
  const struct Row {
    const char* what;
    std::string master;
    HRESULT expected;
  } rows[] = {
      {"garbage", std::string(64, '\x01'), MakeHResult(0x800645E1u)},
      {"truncated", good.substr(0, good.size() - 3), MakeHResult(0x800645E1u)},
      {"empty", "", E_UNEXPECTED},
      {"hostile bucket count", MasterBytes(0xFFFFFFF0u, nullptr), MakeHResult(0x800645E1u)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    folder_.Write("CubePool0.idx", row.master);
    const auto before = IndexFiles();
    log_.Clear();

    // The cubes come back from their cube-info files; the index is not read.
    auto restarted = Started();
    EXPECT_EQ(restarted->RestoreCache(true), row.expected);
    EXPECT_EQ(restarted->poolTable_->GetItemCount(), 12);
    EXPECT_EQ(restarted->lookupTable_->GetItemCount(), 0);
    EXPECT_FALSE(restarted->loaderThread_);
    EXPECT_FALSE(restarted->loadingAtStart_);
    EXPECT_EQ(log_.CountStarting("Error", kUnrestored), 2u);  // the pool and, unread after it, the look-up

    // New cubes meanwhile, a backup, the last backup of the shut-down: the
    // index of the previous run stays as it was.
    restarted->poolTable_->Insert(MakeEntry(KeyInBucket(1, 99)).Get(), KeyInBucket(1, 99));
    EXPECT_EQ(restarted->BackupCache(true), S_OK);
    restarted->initialised_ = false;
    EXPECT_EQ(restarted->hShutdownBackup(), S_OK);
    EXPECT_EQ(IndexFiles(), before);
    EXPECT_GE(log_.CountStarting("Error", kUnrestored), 3u);
  }
  // Mended, it serves the old cubes again.
  folder_.Write("CubePool0.idx", good);
  auto mended = Started();
  EXPECT_EQ(mended->RestoreCache(false), S_OK);
  EXPECT_EQ(mended->poolTable_->GetItemCount(), 12);
}

TEST_F(IndexRestoreTest, AManagerTakesNoMarksAlongWhenItGoes) {
  BackUpPool(3);
  folder_.Write("CubePool0.idx", std::string(64, '\x01'));
  const void* address = nullptr;
  {
    auto manager = MakeBackupManager();
    manager->PrepareAsInit(folder_.Module());
    EXPECT_EQ(manager->RestoreCache(false), MakeHResult(0x800645E1u));
    address = manager.Get();
    EXPECT_TRUE(CubeManagerRestoreState::IsUnrestored(address, CubeManagerRestoreState::Table::kPool));
    manager->initialised_ = false;
  }
  EXPECT_FALSE(CubeManagerRestoreState::IsUnrestored(address, CubeManagerRestoreState::Table::kPool));
}

TEST_F(IndexRestoreTest, AMissingFolderOrMasterRestoresNothing) {
  auto manager = MakeBackupManager();
  manager->PrepareAsInit(u"T:\\absent");
  started_.push_back(manager);
  EXPECT_EQ(manager->RestoreCache(true), S_OK);
  EXPECT_EQ(manager->poolTable_->GetItemCount(), 0);

  // An empty project folder: a first start, whose backups go ahead.
  auto fresh = Started();
  EXPECT_EQ(fresh->RestoreCache(true), MakeHResult(0x800645DEu));
  EXPECT_EQ(log_.CountStarting("Error", kUnrestored), 0u);
  EXPECT_EQ(fresh->BackupCache(true), S_OK);
  EXPECT_TRUE(folder_.Exists("CubePool0.idx"));
}

TEST_F(IndexRestoreTest, AShutDownDuringTheStartUpLoadingNamesEveryCubeReadAtStart) {
  const std::vector<GUID> ids = {KeyInBucket(0, 1), KeyInBucket(1, 2), KeyInBucket(2, 3)};
  auto manager = Started();
  manager->loadAtStartIds_.insert(ids.begin(), ids.end());
  manager->loadingAtStart_ = true;  // the loader has not finished, or not begun
  manager->initialised_ = false;
  ASSERT_EQ(manager->hShutdownBackup(), S_OK);

  auto next = MakeBackupManager();
  uint32_t count = 0;
  ASSERT_EQ(next->LoadIndex0(folder_.Module() + u"\\CubePool0.idx", &count, true), S_OK);
  EXPECT_EQ(std::vector<GUID>(next->loadAtStartIds_.begin(), next->loadAtStartIds_.end()),
            std::vector<GUID>(manager->loadAtStartIds_.begin(), manager->loadAtStartIds_.end()));
}

TEST_F(IndexRestoreTest, IndexFilesCopyButNeverOntoThemselves) {
  BackUpPool(5);
  auto manager = started_.back();
  const auto before = folder_.Snapshot();
  std::filesystem::create_directory_symlink(folder_.Native(), folder_.Tables().Native("alias"));
  std::filesystem::create_directory(folder_.Tables().Native("copy"));
  EXPECT_EQ(manager->CopyIndexFiles(folder_.Module()), S_OK);
  EXPECT_EQ(manager->CopyIndexFiles(u"T:\\alias"), S_OK);
  EXPECT_EQ(folder_.Snapshot(), before);

  EXPECT_EQ(manager->CopyIndexFiles(u"T:\\copy"), S_OK);
  size_t copied = 0;
  for (const auto& [name, content] : before) {
    if (!name.ends_with(".idx")) continue;  // cube-info files are not index files
    EXPECT_EQ(folder_.Tables().Read("copy/" + name), content) << name;
    ++copied;
  }
  EXPECT_GE(copied, 3u);
  EXPECT_EQ(manager->CopyIndexFiles(u"T:\\missing\\folder"), E_FAIL);
}

TEST_F(IndexRestoreTest, RequestsBeforeInitialisationStartNothing) {
  auto manager = MakeBackupManager();
  EXPECT_EQ(manager->RequestBackup(), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_EQ(manager->BackupCache(false), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_FALSE(manager->backupThread_);
  EXPECT_FALSE(manager->backupThreadAlive_);
}

}  // namespace
