// Export of a manager's cubes into an exchange folder and their import into
// another manager: the files, the tables, the name list, the counters and the
// notifications; the import surviving a backup and a restart under another
// key type; re-imports that replace a cube or are refused without touching
// the live cube's files; rebinding to another definition; the folder-wide
// count limit; and the sizes read from a folder's info files.
#include <gtest/gtest.h>

#include <filesystem>

#include "CubeServer/admin/cube_exchange_folder.h"
#include "tests/support/cube_import_fixture.h"

namespace {

using namespace CubeImportTest;

using CubeImportExportTest = ImportFixture;

TEST_F(CubeImportExportTest, CubesExportedFromOneManagerComeIntoAnotherAndSurviveARestart) {
  ExportTwo();
  for (const PooledCube& cube : cubes_) {
    const std::string hex = CubeFileHex(cube.id);
    EXPECT_TRUE(std::filesystem::exists(ExchangeNative(kDefinitionId) + "/" + hex + ".cube"));
    EXPECT_TRUE(std::filesystem::exists(ExchangeNative(kDefinitionId) + "/" + hex + "_info.cube"));
  }

  // Another manager, whose files are partly encrypted.
  auto m2 = Started("m2", 1);
  auto& counters = ZrPerfMon::GetPerformanceMonitor();
  const int64_t countBefore = counters.GetValue(ZrPerfMon::kCubeCount);
  const int64_t sizeBefore = counters.GetValue(ZrPerfMon::kCubeSizeKB);
  Host().Calls().ClearLog();
  EXPECT_EQ(Import(*m2.Get()), 2);

  int64_t sizes = 0;
  for (const PooledCube& cube : cubes_) {
    CLYRCubeInst* imported = m2->Pooled(cube.id);
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(std::filesystem::exists(env_.Native("m2/" + CubeFileHex(cube.id) + ".cube")));
    EXPECT_EQ(imported->GetCubeDirectory(), env_.Folder() + u"\\m2");
    sizes += imported->GetField(&CubeInfoRecord::sizeKB);
  }
  std::vector<GUID> ids = m2->LookupIds(kDefinitionId);
  std::sort(ids.begin(), ids.end(), GuidLessC());
  EXPECT_EQ(ids, (std::vector<GUID>{cubes_[0].id, cubes_[1].id}));
  EXPECT_EQ(m2->cubeNames_.Size(), 2u);
  EXPECT_EQ(m2->cubeCount_.Get(), 2);
  EXPECT_EQ(counters.GetValue(ZrPerfMon::kCubeCount) - countBefore, 2);
  EXPECT_EQ(counters.GetValue(ZrPerfMon::kCubeSizeKB) - sizeBefore, sizes);
  EXPECT_EQ(Notifications(), (std::vector<LONG>{3, 3}));
  EXPECT_EQ(m2->backupRequests_.Get(), 2);

  // The backup writes their info files under this manager's key type; a
  // restart finds both cubes and loads them.
  ASSERT_EQ(m2->BackupCache(false), S_OK);
  for (const PooledCube& cube : cubes_) {
    EXPECT_TRUE(std::filesystem::exists(env_.Native("m2/" + CubeFileHex(cube.id) + "_info.cube")));
  }
  auto m3 = Started("m2", 1);
  ASSERT_EQ(m3->RestoreCache(false), S_OK);
  for (const PooledCube& cube : cubes_) {
    CLYRCubeInst* restored = m3->Pooled(cube.id);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetField(&CubeInfoRecord::name), cube.cube->GetField(&CubeInfoRecord::name));
    EXPECT_EQ(restored->Load(env_.ObjectSource(), 0, nullptr, m3.Get(), false), S_OK);
  }
}

TEST_F(CubeImportExportTest, AReImportReplacesEachCubeAndARefusedOneLeavesTheLiveFiles) {
  ExportTwo({.quota = true});
  auto m2 = Started("m2", -3);
  ASSERT_EQ(Import(*m2.Get()), 2);
  CLYRCubeInst* first = m2->Pooled(cubes_[0].id);
  ASSERT_NE(first, nullptr);

  // The same folder again: each cube replaced under its id, its file kept.
  ASSERT_EQ(Import(*m2.Get()), 2);
  CLYRCubeInst* replaced = m2->Pooled(cubes_[0].id);
  ASSERT_NE(replaced, nullptr);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(m2->LookupIds(kDefinitionId).size(), 2u);
  EXPECT_EQ(m2->cubeCount_.Get(), 2);
  EXPECT_EQ(replaced->Load(env_.ObjectSource(), 0, nullptr, m2.Get(), false), S_OK);

  // A third import refused for the owner's quota: the live cube keeps its
  // file, though the folder's cube file changed meanwhile.
  const std::string liveFile = env_.Native("m2/" + CubeFileHex(cubes_[0].id) + ".cube");
  const std::string liveBytes = env_.ReadNative(liveFile);
  env_.WriteNative(ExchangeNative(kDefinitionId) + "/" + CubeFileHex(cubes_[0].id) + ".cube", "changed");
  {
    ZrSynch::CriticalSection::SmartLock hold(m2->GetObjectLock());
    m2->cubeQuotaKB_ = 80;
  }
  env_.Keys().Clear();
  EXPECT_EQ(Import(*m2.Get(), kDefinitionId, nullptr, KPL_CUBE_EXCEED_QUOTA), 0);
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_CUBE_EXCEED_QUOTA"});
  EXPECT_EQ(env_.ReadNative(liveFile), liveBytes);
  EXPECT_EQ(m2->Pooled(cubes_[0].id), replaced);
  EXPECT_TRUE(env_.StrayFiles().empty());
}

TEST_F(CubeImportExportTest, AnImportIntoAnotherDefinitionRebindsUnderNewIds) {
  ExportTwo();
  auto m2 = Started("m2", -3);
  // Without a caller object the rebinding cannot be done.
  EXPECT_EQ(Import(*m2.Get(), kOtherDefinition, nullptr, E_INVALIDARG), 0);
  EXPECT_EQ(m2->poolTable_->GetItemCount(), 0);

  ASSERT_EQ(Import(*m2.Get(), kOtherDefinition, env_.ObjectSource()), 2);
  const std::vector<GUID> ids = m2->LookupIds(kOtherDefinition);
  ASSERT_EQ(ids.size(), 2u);
  for (const GUID& id : ids) {
    EXPECT_NE(id, cubes_[0].id);
    EXPECT_NE(id, cubes_[1].id);
    CLYRCubeInst* cube = m2->Pooled(id);
    ASSERT_NE(cube, nullptr);
    const CubeInfoRecord r = cube->GetRecord();
    EXPECT_EQ(r.definitionId, kOtherDefinition);
    EXPECT_EQ(r.definitionVersionId, kOtherVersion);
    EXPECT_EQ(r.name, u"Regions");
    ASSERT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, m2.Get(), false), S_OK);
  }
}

TEST_F(CubeImportExportTest, FolderLimitsAndMisplacedFilesImportNothing) {
  ExportTwo();
  auto m2 = Started("m2", -3);
  m2->maxCubeCount_.store(1);
  env_.Keys().Clear();
  EXPECT_EQ(Import(*m2.Get(), kDefinitionId, nullptr, KPL_CUBE_EXCEED_MAX_COUNT), 0);
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_CUBE_EXCEED_MAX_COUNT"});
  EXPECT_EQ(m2->poolTable_->GetItemCount(), 0);

  // Files of one definition moved into another's folder are not taken for it.
  m2->maxCubeCount_.store(10);
  std::filesystem::rename(ExchangeNative(kDefinitionId), ExchangeNative(kOtherDefinition));
  LONG count = -1;
  EXPECT_EQ(m2->ImportCubes(&kOtherDefinition, &kOtherDefinition, Exchange(), nullptr, &GUID_NULL, &count, false),
            S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(m2->LookupIds(kOtherDefinition).empty());
  EXPECT_TRUE(std::filesystem::is_empty(env_.Native("m2")));

  // A missing folder, and the sizes of a folder's readable info files.
  EXPECT_EQ(m2->ImportCubes(&kDefinitionId, &kDefinitionId, Exchange(), nullptr, &GUID_NULL, &count, false),
            CubeExchangeFolder::kFolderFailed);
  const std::u16string folder = Exchange() + u"\\" + ZrBase::Guid2String(kOtherDefinition);
  env_.WriteNative(ExchangeNative(kOtherDefinition) + "/" + std::string(32, 'F') + "_info.cube", "damaged");
  LONG totalKB = -1;
  EXPECT_EQ(m2->GetCubeSizeFromInfoFiles(folder, &totalKB), S_OK);
  EXPECT_EQ(totalKB, 80);  // each file records 40 KB on disk; the damaged one counts nothing
}

TEST_F(CubeImportExportTest, ExportOfAChangedDefinitionNeedsConsent) {
  cubes_ = {AddCube(1, {})};
  cubes_[0].cube->SetField(&CubeInfoRecord::definitionVersionId, kOtherVersion);
  LONG count = -1;
  env_.Keys().Clear();
  EXPECT_EQ(manager_->ExportCube(&kDefinitionId, Exchange(), nullptr, 0, false, &count), KPL_CUBE_EXPORT_FAIL);
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_CUBE_EXPORT_FAIL"});
  EXPECT_EQ(count, 0);
  EXPECT_EQ(manager_->ExportCube(&kDefinitionId, Exchange(), nullptr, 0, true, &count), S_OK);
  EXPECT_EQ(count, 1);
}

}  // namespace
