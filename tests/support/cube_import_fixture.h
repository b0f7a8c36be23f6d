// What the import and export tests share: a manager that imports (the
// single-cube operation tests' manager with a look-up table, its own cube
// folder and key type, and no backup thread), and a fixture whose own
// manager exports two cubes with look-up keys of their own into an exchange
// folder that other managers import from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CubeServer/manager/tables/cube_lookup_item.h"
#include "platform/base/guid_text.h"
#include "tests/support/cube_ops_fixture.h"

namespace CubeImportTest {

using namespace CubeOpsTest;
using CubeInstTest::CubeId;
using CubeInstTest::kDefinitionId;
using CubeInstTest::kDefinitionVersion;

inline constexpr GUID kOtherDefinition = ZrCOM::MakeGuid("6D8EAFC0-5F71-4293-8EBF-3A4B5C6D7E8F");
inline constexpr GUID kOtherVersion = ZrCOM::MakeGuid("7E9FB0D1-6082-43A4-9FC0-4B5C6D7E8F90");

// A manager that imports: the fixture's manager with a look-up table, its
// own cube folder and key type.
class ImportManager : public OpsManager {
 public:
  using CLYRCubeManager::BackupCache;
  using CLYRCubeManager::backupRequests_;
  using CLYRCubeManager::lookupTable_;
  using CLYRCubeManager::maxCubeCount_;
  using CLYRCubeManager::cubeQuotaKB_;

  void Prepare(ICLYRObjectSource* objectSource, const std::u16string& folder, LONG keyType) {
    Wire(objectSource, folder);
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    lookupTable_ = new CubeLookupTable(8, 3, nullptr);
    encryptionMode_ = keyType;
    partialEncryptionKey_ = CubeInstTest::kPartialKey;
    lastBackup_ = lastIndexCheck_ = ZrDataType::DateTime::NowUTC();
    // No backup thread: a backup request is only counted.
    backupThreadAlive_ = true;
  }
  // The cube id under the definition's empty level-2 key, for a cube's info.
  std::vector<GUID> LookupIds(const GUID& definitionId) {
    std::vector<GUID> ids;
    auto bucket = lookupTable_->LockBucketOf(definitionId);
    if (CubeLKUPItem* item = bucket.Get(definitionId)) {
      for (const auto& [level2, level1] : item->Entries()) {
        for (const auto& [key, id] : level1->Entries()) ids.push_back(id);
      }
    }
    return ids;
  }
  CLYRCubeInst* Pooled(const GUID& id) {
    ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(poolTable_->Find(id));
    return entry ? entry->GetInstance() : nullptr;
  }
};

class ImportFixture : public Fixture {
 protected:
  ImportFixture() {
    for (const char* folder : {"exchange", "m2", "m3"}) std::filesystem::create_directories(env_.Native(folder));
    CubeHost::ReportDefinitionFields other;
    other.info.id = kOtherDefinition;
    other.info.versionId = kOtherVersion;
    other.info.name = u"Regions";
    Host().AddDefinition(std::move(other));
  }
  ~ImportFixture() override {
    for (auto& manager : started_) manager->SetInitialised(false);
  }
  std::u16string Exchange() const { return env_.Folder() + u"\\exchange"; }
  std::string ExchangeNative(const GUID& definition) const {
    return env_.Native("exchange/" + ZrBase::WideCharToUTF8(ZrBase::Guid2String(definition)));
  }
  ZrCOM::ComPtr<ImportManager> Started(const char* folder, LONG keyType) {
    CComObject<ImportManager>* created = nullptr;
    EXPECT_EQ(CComObject<ImportManager>::CreateInstance(&created), S_OK);
    ZrCOM::ComPtr<ImportManager> manager(created);
    manager->Prepare(env_.ObjectSource(), env_.Folder() + u"\\" + ZrBase::UTF8ToWideChar(folder), keyType);
    started_.push_back(manager);
    return manager;
  }
  // Two cubes exported from the fixture's manager.
  void ExportTwo(const CubeState& state = {}) {
    cubes_ = {AddCube(1, state), AddCube(2, state)};
    // Two locales, so that each cube has a look-up key of its own.
    cubes_[0].cube->SetField(&CubeInfoRecord::localeIds, std::set<int32_t>{1033});
    cubes_[1].cube->SetField(&CubeInfoRecord::localeIds, std::set<int32_t>{1036});
    for (const PooledCube& cube : cubes_) cube.cube->SetField(&CubeInfoRecord::persistedSizeKB, 40);
    LONG count = 0;
    ASSERT_EQ(manager_->ExportCube(&kDefinitionId, Exchange(), nullptr, 0, false, &count), S_OK);
    ASSERT_EQ(count, 2);
  }
  LONG Import(ImportManager& manager, const GUID& target = kDefinitionId, IUnknown* caller = nullptr,
              HRESULT expected = S_OK) {
    LONG count = -1;
    EXPECT_EQ(manager.ImportCubes(&kDefinitionId, &target, Exchange(), caller, &GUID_NULL, &count, false), expected);
    return count;
  }

  std::vector<PooledCube> cubes_;
  std::vector<ZrCOM::ComPtr<ImportManager>> started_;
};

}  // namespace CubeImportTest
