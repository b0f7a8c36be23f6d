// What the single-cube operation tests share: a cube manager wired straight to
// the host stand-in of a cube-instance scene (its object server, pool table,
// cube folder and, when asked, a cluster service and a statistics sink), and
// pooled cubes in a chosen state whose files lie in the scene's folder. What
// the host was told is read back in call order from the host's call log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "host/cluster_service.h"
#include "host/host.h"
#include "platform/perfmon/performance_monitor.h"
#include "tests/support/cube_inst_fixture.h"
#include "tests/support/memory_manager_fixture.h"

namespace CubeOpsTest {

using ZrCOMShared::CubeInfoRecord;
namespace Status = CubeInstStatus;

inline constexpr GUID kProjectId = ZrCOM::MakeGuid("2F4A6C8E-1B3D-4E5F-8A7B-9C0D1E2F3A4B");
inline constexpr GUID kOwnerId = ZrCOM::MakeGuid("3A5B7C9D-2C4E-4F60-9B8C-0D1E2F3A4B5C");
inline constexpr GUID kContext = ZrCOM::MakeGuid("4B6C8DAE-3D5F-4071-AC9D-1E2F3A4B5C6D");
inline constexpr GUID kValue = ZrCOM::MakeGuid("5C7D9EBF-4E60-4182-BDAE-2F3A4B5C6D7E");

// The manager with the fields these tests set and read. It never ran Init,
// so it is let go without a shut-down.
class OpsManager : public MemoryTest::MemoryTestManager {
 public:
  using CLYRCubeManager::backupDelaySeconds_;
  using CLYRCubeManager::clusterLevelQuota_;
  using CLYRCubeManager::clusterNodeCount_;
  using CLYRCubeManager::clusterService_;
  using CLYRCubeManager::cubeCount_;
  using CLYRCubeManager::cubeNames_;
  using CLYRCubeManager::pendingDeletions_;
  using CLYRCubeManager::poolTable_;
  using CLYRCubeManager::statisticsSink_;

  void Wire(ICLYRObjectSource* objectSource, const std::u16string& folder) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    ZrSynch::CriticalSection::SmartLock holdHostObjects(hostObjectsLock_);
    objectSource_ = ZrCOM::ComPtr<ICLYRObjectSource>(objectSource);
    cubeDirectory_ = folder;
    projectId_ = kProjectId;
    encryptionMode_ = -3;
    cubeQuotaKB_ = -1;
    poolTable_ = new CubePoolTable(8, 3, nullptr);
    initialised_ = true;
  }
  int64_t QuotaUsed(const GUID& owner) { return QuotaOf(owner).usageKB; }
  bool Pending(const GUID& cubeId, bool* foreign = nullptr) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    const auto found = pendingDeletions_.find(cubeId);
    if (found != pendingDeletions_.end() && foreign != nullptr) *foreign = found->second.foreign;
    return found != pendingDeletions_.end();
  }
  bool Pooled(const GUID& cubeId) { return ZrBase::AttachPtr(poolTable_->Find(cubeId)).Get() != nullptr; }
};

// The state a pooled cube is put in. Every cube starts filed (both files on
// disk, clean), active and with data ready.
struct CubeState {
  bool active = true;
  bool loaded = false;
  bool publishing = false;  // a job publishes it and its data are not ready
  bool foreign = false;     // read from another node's folder
  bool quota = false;       // counts against its owner's quota
};

struct PooledCube {
  GUID id{};
  ZrBase::SmartPtrI<CubeInfo> entry;
  CLYRCubeInst* cube = nullptr;
  std::u16string folder;
  std::string nativeFolder;
};

// A host notification, a listener call or a statistics record, as the host's
// call log shows it: "<interface>.<operation>".
struct ToldCall {
  std::string what;
  std::string arguments;
};

class Fixture : public ::testing::Test {
 protected:
  Fixture() {
    ZrPerfMon::GetPerformanceMonitor().Reset();
    std::filesystem::create_directories(env_.Native("node2"));
    manager_ = MakeManager();
    manager_->Wire(env_.ObjectSource(), env_.Folder());
  }

  static ZrCOM::ComPtr<OpsManager> MakeManager() {
    CComObject<OpsManager>* created = nullptr;
    EXPECT_EQ(CComObject<OpsManager>::CreateInstance(&created), S_OK);
    return ZrCOM::ComPtr<OpsManager>(created);
  }

  CubeHost::Host& Host() { return env_.Host(); }

  // A cube pooled in `state`, named "cube <n>", with 64 rows of data. A
  // foreign cube's files lie in the node2 folder.
  PooledCube AddCube(uint32_t n, const CubeState& state) {
    PooledCube pooled;
    pooled.id = CubeInstTest::CubeId(n);
    pooled.folder = state.foreign ? env_.Folder() + u"\\node2" : env_.Folder();
    pooled.nativeFolder = state.foreign ? env_.Native("node2") : env_.Native();
    auto job = env_.Job(64, n);
    ZrCOM::ComPtr<CLYRCubeInst> writer = env_.FiledCube(pooled.id, job.Get(), -3);
    if (state.foreign) {
      // Another node wrote these files into the folder it announces.
      const std::string hex = CubeFileHex(pooled.id);
      for (const std::string& name : {hex + ".cube", hex + "_info.cube"}) {
        std::filesystem::rename(env_.Native(name), pooled.nativeFolder + "/" + name);
      }
      pooled.entry = MakeCounted<CubeInfo>(pooled.id, pooled.folder, nullptr);
      pooled.cube = pooled.entry->GetInstance();
      EXPECT_EQ(pooled.cube->LoadCubeInfo(pooled.folder), S_OK);
    } else {
      pooled.entry = MakeCounted<CubeInfo>();
      pooled.cube = pooled.entry->GetInstance();
      pooled.cube->CopyFrom(*writer.Get());
      pooled.cube->SetID(pooled.id);
    }
    pooled.cube->SetField(&CubeInfoRecord::name, u"cube " + ZrBase::UTF8ToWideChar(std::to_string(n)));
    pooled.cube->SetField(&CubeInfoRecord::ownerId, kOwnerId);
    pooled.cube->SetField(&CubeInfoRecord::updateTime, ZrDataType::DateTime(46000.25));
    EXPECT_TRUE(manager_->poolTable_->Insert(pooled.entry.Get(), pooled.id));
    EXPECT_TRUE(manager_->cubeNames_.Insert(pooled.cube->GetField(&CubeInfoRecord::name), pooled.entry.Get(), true));
    if (!state.foreign) {
      manager_->cubeCount_.Increment();
      ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeCount, 1);
      ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeSizeKB,
                                                pooled.cube->GetField(&CubeInfoRecord::sizeKB));
    }
    if (state.quota) {
      pooled.cube->ChangeStatus(Status::kDefinitionFlag100, 0);
      manager_->hUpdateUserCubeUsage(pooled.cube->GetField(&CubeInfoRecord::persistedSizeKB), pooled.cube, true);
    }
    if (state.loaded) {
      EXPECT_EQ(pooled.cube->Load(env_.ObjectSource(), 0, nullptr, manager_.Get(), false), S_OK);
    }
    if (!state.active) pooled.cube->ChangeStatus(0, Status::kActive);
    if (state.publishing) pooled.cube->ChangeStatus(Status::kBeingPublished, Status::kDataReady);
    Host().Calls().ClearLog();
    return pooled;
  }

  bool FilesOnDisk(const PooledCube& pooled) const {
    const std::string hex = CubeFileHex(pooled.id);
    return std::filesystem::exists(pooled.nativeFolder + "/" + hex + ".cube") &&
           std::filesystem::exists(pooled.nativeFolder + "/" + hex + "_info.cube");
  }
  static std::string CubeFileHex(const GUID& id) {
    const std::u16string path = GetCubeFileName(u"", id);
    return ZrBase::WideCharToUTF8(path.substr(path.find_last_of(u'\\') + 1, 32));
  }

  // A cluster service on the manager; the map of other nodes gets `nodes`
  // entries.
  ZrCOM::ComPtr<CubeHost::ClusterService> JoinCluster(int32_t nodes) {
    auto cluster = CubeHost::MakeClusterService(Host().SharedCalls());
    {
      ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
      manager_->clusterService_ = ZrCOM::ComPtr<ICLYRClusterService>(cluster.Get());
    }
    manager_->clusterNodeCount_.store(nodes);
    return cluster;
  }
  ZrCOM::ComPtr<CubeHost::StatisticsSink> SetStatisticsSink() {
    auto sink = CubeHost::MakeHostObject<CubeHost::StatisticsSink>(Host().SharedCalls());
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    manager_->statisticsSink_ = ZrCOM::ComPtr<IUnknown>(sink->Unknown());
    return sink;
  }

  // The notifications, listener calls and statistics records told since the
  // cube was added, in call order.
  std::vector<ToldCall> Told() {
    std::vector<ToldCall> told;
    for (const CubeHost::HostCallRecord& call : env_.Host().Calls().Calls()) {
      const bool wanted = (call.interfaceName == ICLYRCubeNotificationSink::kName && call.operation == 9) ||
                          (call.interfaceName == ICLYRCubeChangeListener::kName && call.operation == 6) ||
                          (call.interfaceName == ICLYRSecondCubeChangeListener::kName && call.operation == 42) ||
                          (call.interfaceName == ICLYRCubeStatisticsSink::kName && call.operation == 3);
      if (wanted) told.push_back({call.interfaceName + "." + std::to_string(call.operation), call.arguments});
    }
    return told;
  }
  // The notification codes sent, in order.
  std::vector<LONG> Notifications() {
    std::vector<LONG> codes;
    for (const CubeHost::CubeChangeRecord& record : env_.Host().Sink()->Notifications()) {
      codes.push_back(record.operation);
    }
    return codes;
  }

  CubeInstTest::Environment env_;
  ZrCOM::ComPtr<OpsManager> manager_;
};

}  // namespace CubeOpsTest
