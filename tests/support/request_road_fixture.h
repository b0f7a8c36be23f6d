// What the request road's tests share: a cube-server component whose manager
// the test can reach, a host with two users, one database connection and
// three cube reports, and cubes published into the manager's tables in a
// chosen state (loaded, on disk only, inactive, being published, held by
// another job), each keyed exactly as the road keys its own requests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/base/computer_name.h"
#include "tests/support/component_fixture.h"
#include "tests/support/component_server.h"
#include "tests/support/component_temp_folder.h"
#include "tests/support/cube_inst_report_instance.h"
#include "tests/support/manager_fixture.h"

namespace RoadTest {

namespace RIValue = ReportInstanceValue;

inline constexpr GUID kReportId = ZrCOM::MakeGuid("3A1C5E70-8B2D-4F46-9E13-7C5D2B8A0F61");
inline constexpr GUID kDocumentReportId = ZrCOM::MakeGuid("4B2D6F81-9C3E-4057-AF24-8D6E3C9B1072");
inline constexpr GUID kUnpublishedReportId = ZrCOM::MakeGuid("5C3E7092-AD4F-4168-B035-9E7F4DAC2183");
// A cube report whose republish needs no look-up (publish mode 1).
inline constexpr GUID kDirectReportId = ZrCOM::MakeGuid("E1C7A92B-36D8-4FF1-89CE-27A8B6D5BA1C");
inline constexpr GUID kConnectionId = ZrCOM::MakeGuid("6D4F81A3-BE50-4279-8146-AF805EBD3294");
inline constexpr GUID kLoginA = ZrCOM::MakeGuid("7E5092B4-CF61-438A-9257-B091AFCE43A5");
inline constexpr GUID kLoginB = ZrCOM::MakeGuid("8F61A3C5-D072-449B-A368-C1A2B0DF54B6");
inline constexpr uint64_t kRows = 256;  // 6 KB

// Alice logs in to the connection as A; Bob as `login`.
inline CubeHost::UserSessionFields Alice() {
  CubeHost::UserSessionFields user;
  user.userId = ZrCOM::MakeGuid("9A72B4D6-E183-4AAC-B479-D2B3C1E065C7");
  user.ownerName = u"alice";
  user.connectionLogins = {{kConnectionId, kLoginA}};
  return user;
}
inline CubeHost::UserSessionFields Bob(const GUID& login) {
  CubeHost::UserSessionFields user;
  user.userId = ZrCOM::MakeGuid("AB83C5E7-F294-4BBD-858A-E3C4D2F176D8");
  user.ownerName = u"bob";
  user.connectionLogins = {{kConnectionId, login}};
  return user;
}

// The manager with the fields the road's tests set and read.
class RoadManager : public CLYRCubeManager {
 public:
  using CLYRCubeManager::lookupTable_;
  using CLYRCubeManager::poolTable_;

  void SetOptionWord(uint32_t word) {
    ZrCOM::ObjectLockGuard hold(*this);
    const ZrSynch::ReadGate::Change change(roadGate_);
    optionWord_ = word;
  }
  void FlagDefinition(const GUID& definitionId) {
    ZrCOM::ObjectLockGuard hold(*this);
    flaggedDefinitions_.insert(definitionId);
  }
  void SetMaxCubeCount(int32_t maximum) {
    ZrCOM::ObjectLockGuard hold(*this);
    maxCubeCount_ = maximum;
  }
  int32_t PoolCount() const { return poolTable_->GetItemCount(); }
  ZrBase::SmartPtrI<CubeInfo> PoolEntry(const GUID& cubeId) const {
    return ZrBase::AttachPtr(poolTable_->Find(cubeId));
  }
  // The cube named by the report's first level-2 entry in key order.
  GUID FirstLevel2Cube(const GUID& definitionId) const {
    auto bucket = lookupTable_->LockBucketOf(definitionId);
    CubeLKUPItem* item = bucket.Get(definitionId);
    if (item == nullptr || item->Entries().empty()) return GUID_NULL;
    const auto& level1 = item->Entries().begin()->second->Entries();
    return level1.empty() ? GUID_NULL : level1.begin()->second;
  }
  // The level-1 entries under the report's level-0 item.
  size_t LookupEntryCount(const GUID& definitionId) const {
    auto bucket = lookupTable_->LockBucketOf(definitionId);
    CubeLKUPItem* item = bucket.Get(definitionId);
    size_t count = 0;
    if (item != nullptr) {
      for (const auto& [key, level1] : item->Entries()) count += level1->Entries().size();
    }
    return count;
  }
};

// The component's manager factory for a scope: it makes RoadManagers.
class ScopedRoadManagerFactory {
 public:
  ScopedRoadManagerFactory() {
    previous_ = SetCubeManagerFactory([this](ICubeManager** manager) {
      CComObject<RoadManager>* created = nullptr;
      if (const HRESULT hr = CComObject<RoadManager>::CreateInstance(&created); FAILED(hr)) return hr;
      ZrCOM::ComPtr<RoadManager> held(created);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        created_.push_back(held);
      }
      *manager = static_cast<ICubeManager*>(held.Detach());
      return S_OK;
    });
  }
  ~ScopedRoadManagerFactory() { SetCubeManagerFactory(previous_); }
  ScopedRoadManagerFactory(const ScopedRoadManagerFactory&) = delete;
  ScopedRoadManagerFactory& operator=(const ScopedRoadManagerFactory&) = delete;

  ZrCOM::ComPtr<RoadManager> Last() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return created_.empty() ? ZrCOM::ComPtr<RoadManager>() : created_.back();
  }

 private:
  CubeManagerFactory previous_;
  mutable std::mutex mutex_;
  std::vector<ZrCOM::ComPtr<RoadManager>> created_;
};

enum class CubeState {
  kLoaded,          // active, in memory
  kOnDisk,          // active, files written, not in memory
  kInactive,        // deactivated, files written
  kBeingPublished,  // a job publishes its first data
  kHeldByJob,       // in memory, another job republishes it
};

// A cube to publish into the manager's tables.
struct CubeSpec {
  GUID definitionId = kReportId;
  CubeHost::UserSessionFields user = Alice();
  CubeHost::PromptAnswerList prompts = {{u"Region", u"North"}};
  CubeState state = CubeState::kLoaded;
  LONG jobId = 100;
  uint64_t seed = 1;
};

// A published cube: its pooled instance and the job that filled it.
struct PublishedCube {
  GUID cubeId{};
  ZrCOM::ComPtr<CLYRCubeInst> cube;
  ZrCOM::ComPtr<CubeHost::ReportInstance> job;
};

// One project on a cube-server component, in a folder of its own.
class RoadEnvironment {
 public:
  RoadEnvironment() : previousFolder_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_.Path());
    CubeHost::HostOptions options;
    options.project.connectionIds = {kConnectionId};
    options.project.connectionReferenceId = ZrCOM::MakeGuid("BC94D6F8-03A5-4CCE-969B-F4D5E3A287E9");
    host_ = ManagerTest::MakeHost(std::move(options));
    factory_ = CubeHost::MakeHostObject<CubeInstTest::ContextReportFactory>(host_->Factory());
    host_->RegisterComponent(HostComponent::kReportInstanceFactory, factory_->Unknown());
    AddReport(kReportId, u"Sales");
    AddReport(kDocumentReportId, u"Document sales");
    AddReport(kUnpublishedReportId, u"");
    AddReport(kDirectReportId, u"Direct sales", 1);

    server_ = ComponentTest::MakeComponent<ComponentTest::CubeServerObject>();
    EXPECT_EQ(ComponentTest::Native(server_.Get())->Init(host_->Root(), HostComponent::kCubeServer, nullptr), S_OK);
    manager_ = managers_.Last();
    EXPECT_TRUE(manager_ && manager_->IsInitialised());
  }
  ~RoadEnvironment() {
    ComponentTest::Native(server_.Get())->Uninit();
    manager_.Reset();
    server_.Reset();
    std::filesystem::current_path(previousFolder_);
  }
  RoadEnvironment(const RoadEnvironment&) = delete;
  RoadEnvironment& operator=(const RoadEnvironment&) = delete;

  CubeHost::Host& Host() { return *host_; }
  RoadManager& Manager() { return *manager_.Get(); }
  ComponentTest::CubeServerObject& Server() { return *server_.Get(); }
  ICLYRObjectSource* Objects() { return static_cast<ICLYRObjectSource*>(host_->Objects()); }

  ZrCOM::ComPtr<CubeHost::ReportInstance> Request(CubeHost::ReportInstanceSpec spec) {
    return host_->MakeReportInstance(spec);
  }

  // Publishes a cube of `spec` into the pool and the look-up table, keyed by
  // the keys the manager builds for its job.
  PublishedCube Publish(const CubeSpec& spec) {
    PublishedCube published;
    CubeHost::ReportInstanceSpec jobSpec;
    jobSpec.executionType = RIValue::kExecutionCubeReport;
    jobSpec.definitionId = spec.definitionId;
    jobSpec.user = spec.user;
    jobSpec.promptAnswers = spec.prompts;
    jobSpec.jobId = spec.jobId;
    jobSpec.dataRows = kRows;
    jobSpec.seed = spec.seed;
    published.job = host_->MakeReportInstance(jobSpec);

    GUID definitionId{};
    CLYRReportCacheL2MapKey level2;
    CubeLKUPL1Key level1;
    EXPECT_EQ(manager_->BuildLookupKeys(published.job.Get(), &definitionId, &level2, &level1), S_OK);
    EXPECT_EQ(CoCreateGuid(&published.cubeId), S_OK);
    auto entry = MakeCounted<CubeInfo>(published.cubeId, published.job.Get(), level1, 1033);
    published.cube = ZrCOM::ComPtr<CLYRCubeInst>(entry->GetInstance());
    FillFiles(*published.cube.Get(), published.cubeId, published.job.Get());
    ApplyState(*published.cube.Get(), spec.state);
    EXPECT_TRUE(manager_->poolTable_->Insert(entry.Get(), published.cubeId));

    ZrBase::SmartPtrI<CubeLKUPItem> added;
    {
      auto bucket = manager_->lookupTable_->LockBucketOf(definitionId);
      CubeLKUPItem* item = bucket.Get(definitionId);
      if (item == nullptr) {
        added = MakeCounted<CubeLKUPItem>(definitionId);
        item = added.Get();
      }
      auto& level1Item = item->Entries()[level2];
      if (!level1Item) level1Item = MakeCounted<CubeLKUPL1Item>();
      level1Item->Entries().emplace(level1, published.cubeId);
      bucket.MarkDirty();
    }
    if (added) {
      EXPECT_TRUE(manager_->lookupTable_->Insert(added.Get(), definitionId));
    }
    return published;
  }

  // The cube's report instance in memory, or null.
  static CubeHost::ReportInstance* LoadedData(CLYRCubeInst& cube) {
    auto* loaded = static_cast<CubeInstTest::ContextReportInstance*>(cube.GetLoadedReportInstanceRaw());
    return loaded == nullptr ? nullptr : loaded->Inner();
  }
  // The cubes' report instances R was linked to, as the host's instances.
  static std::vector<CubeHost::ReportInstance*> LinkedData(CubeHost::ReportInstance& request) {
    std::vector<CubeHost::ReportInstance*> linked;
    for (const auto& instance : request.LinkedInstances()) {
      linked.push_back(static_cast<CubeInstTest::ContextReportInstance*>(instance.Get())->Inner());
    }
    return linked;
  }

 private:
  void AddReport(const GUID& id, const std::u16string& name, LONG publishMode = 0) {
    CubeHost::ReportDefinitionFields definition;
    definition.info.id = id;
    definition.info.name = name;
    definition.publishMode = publishMode;
    host_->AddDefinition(std::move(definition));
  }

  // Both files of the cube hold the job's data; the cube is clean on disk.
  void FillFiles(CLYRCubeInst& cube, const GUID& cubeId, CubeHost::ReportInstance* job) {
    const std::u16string folder = manager_->CubeDirectory();
    const std::u16string path = GetCubeFileName(folder, cubeId);
    const auto kb = static_cast<int32_t>(job->Table()->ByteCount() >> 10);
    cube.SetCubeDirectory(folder);
    cube.SetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB, kb);
    cube.SetField(&ZrCOMShared::CubeInfoRecord::sizeKB, kb);
    cube.SetField(&ZrCOMShared::CubeInfoRecord::cubeFilePath, path);
    cube.SetField(&ZrCOMShared::CubeInfoRecord::serverName, ZrBase::GetComputerName());
    EXPECT_EQ(cube.WriteCubeFile(job, path, -3, {}, nullptr, 0), S_OK);
    cube.ChangeStatus(CubeInstStatus::kActive | CubeInstStatus::kDataReady | CubeInstStatus::kInfoFileDirty |
                          CubeInstStatus::KeyTypeBits(-3),
                      CubeInstStatus::kBeingPublished);
    EXPECT_EQ(cube.Persist(-3, {}, nullptr, nullptr), S_OK);
  }

  void Load(CLYRCubeInst& cube) {
    ZrCOM::ComPtr<ICLYRReportInstance> loaded;
    EXPECT_EQ(manager_->RetrieveCubeInst(Objects(), &cube, nullptr, loaded.Receive(), false, 0, 0), S_OK);
    if (loaded) loaded->AddToCounter(RIValue::kCounterDataUsers, -1);
  }

  void ApplyState(CLYRCubeInst& cube, CubeState state) {
    switch (state) {
      case CubeState::kLoaded:
        Load(cube);
        break;
      case CubeState::kOnDisk:
        break;
      case CubeState::kInactive:
        cube.ChangeStatus(0, CubeInstStatus::kActive);
        break;
      case CubeState::kBeingPublished:
        cube.ChangeStatus(CubeInstStatus::kBeingPublished, CubeInstStatus::kDataReady);
        break;
      case CubeState::kHeldByJob:
        Load(cube);
        EXPECT_EQ(cube.MarkProcessing(900, nullptr, nullptr), S_OK);
        break;
    }
  }

  ComponentTest::TempFolder folder_;
  std::filesystem::path previousFolder_;
  ComponentTest::ScopedRegisteredModule module_;
  ScopedRoadManagerFactory managers_;
  std::unique_ptr<CubeHost::Host> host_;
  ZrCOM::ComPtr<CubeInstTest::ContextReportFactory> factory_;
  ZrCOM::ComPtr<ComponentTest::CubeServerObject> server_;
  ZrCOM::ComPtr<RoadManager> manager_;
};

}  // namespace RoadTest
