// What the cluster tests share: the single-cube operations' manager with a
// recording cluster service, a local look-up table and another node, NODE2,
// whose cubes lie in its folder \\NODE2\ClusterCube\node2 under the test's
// UNC root. Batches of NODE2 are handed to the manager as the host would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CubeServer/cluster/cluster_records.h"
#include "host/cluster_node_info.h"
#include "platform/base/computer_name.h"
#include "platform/win32/path_map.h"
#include "tests/support/cube_ops_fixture.h"

namespace ClusterTest {

using CubeOpsTest::CubeState;
using CubeOpsTest::PooledCube;
using ZrCOMShared::CubeInfoRecord;
namespace Status = CubeInstStatus;

inline const std::u16string kNode = u"NODE2";
inline const std::u16string kNodePath = u"\\\\NODE2\\ClusterCube\\node2";

// The manager's cluster fields.
struct ClusterFields : CLYRCubeManager {
  using CLYRCubeManager::checkDuplicateCubes_;
  using CLYRCubeManager::clusterLock_;
  using CLYRCubeManager::clusterMap_;
  using CLYRCubeManager::clusterNodeCount_;
  using CLYRCubeManager::lookupTable_;
  using CLYRCubeManager::nodeQueues_;
};
inline ClusterFields& Fields(CLYRCubeManager& manager) { return static_cast<ClusterFields&>(manager); }

// How far the manager knows the sender.
enum class Sender { kAbsent, kWithoutTable, kReady };

class Fixture : public CubeOpsTest::Fixture {
 protected:
  Fixture() {
    // \\NODE2\ClusterCube is the cube folder, so NODE2's folder is the
    // fixture's "node2" folder, where foreign cubes' files lie.
    const std::string unc = env_.Native("unc");
    std::filesystem::create_directories(unc + "/NODE2");
    std::filesystem::create_directory_symlink(env_.Native(), unc + "/NODE2/ClusterCube");
    EXPECT_TRUE(ZrWin32::SetUncRoot(unc));
    cluster_ = JoinCluster(0);
    Fields(*manager_.Get()).lookupTable_ = new CubeLookupTable(8, 3, nullptr);
  }
  ~Fixture() override { ZrWin32::SetUncRoot(""); }

  void SetCheckDuplicates(bool on) {
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    Fields(*manager_.Get()).checkDuplicateCubes_ = on;
  }

  // NODE2's entry as far as `sender` says; its table is returned.
  ZrBase::SmartPtrI<CubeLookupTable> PlaceSender(Sender sender, bool ready = true) {
    ClusterFields& fields = Fields(*manager_.Get());
    ZrBase::SmartPtrI<CubeLookupTable> table;
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    if (sender != Sender::kAbsent) {
      ClusterNodeEntry& entry = fields.clusterMap_[kNode];
      if (sender == Sender::kReady) {
        table = new CubeLookupTable(8, 3, nullptr);
        entry.lookupTable = table;
        entry.nodeInfo = ZrCOM::ComPtr<ICLYRClusterNodeInfo>(
            CubeHost::MakeClusterNodeInfo(Host().SharedCalls(), kNodePath, 3).Get());
        entry.ready = ready;
      }
    }
    fields.clusterNodeCount_.store(static_cast<int32_t>(fields.clusterMap_.size()));
    return table;
  }

  // NODE2's cube info of a cube: a copy of `pooled` that names NODE2 as its
  // server, with both files on disk and data ready.
  ZrCOM::ComPtr<CLYRCubeInst> RemoteInfo(const PooledCube& pooled) {
    ZrCOM::ComPtr<CLYRCubeInst> info = env_.NewCube(pooled.id);
    info->CopyFrom(*pooled.cube);
    info->SetID(pooled.id);
    info->SetField(&CubeInfoRecord::serverName, kNode);
    info->ChangeStatus(Status::kFilesWritten | Status::kDataReady | Status::kActive, Status::kForeign | Status::kLoaded);
    return info;
  }

  // One message of NODE2, delivered as the host does (a null prompt object).
  HRESULT Deliver(ULONG opCode, CLYRCubeInst* info, const std::u16string& sender = kNode) {
    ICLYRCubeInfo* infos[] = {static_cast<ICLYRCubeInfo*>(info)};
    IUnknown* prompts[] = {nullptr};
    return manager_->hReceiveClusterCubeChange(1, sender, &opCode, infos, prompts);
  }

  size_t Queued(const std::u16string& node = kNode) {
    ClusterFields& fields = Fields(*manager_.Get());
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    const auto found = fields.nodeQueues_.find(node);
    return found == fields.nodeQueues_.end() ? 0 : found->second->size();
  }

  // The cube ids under a definition in a look-up table, in key order.
  static std::vector<GUID> TableIds(CubeLookupTable& table, const GUID& definitionId) {
    std::vector<GUID> ids;
    auto bucket = table.LockBucketOf(definitionId);
    if (CubeLKUPItem* item = bucket ? bucket.Get(definitionId) : nullptr) {
      for (const auto& [level2, entries] : item->Entries()) {
        for (const auto& [level1, id] : entries->Entries()) ids.push_back(id);
      }
    }
    return ids;
  }

  // The pooled instance under an id (null when not pooled).
  ZrBase::SmartPtrI<CubeInfo> PoolEntry(const GUID& id) {
    return ZrBase::AttachPtr(manager_->poolTable_->Find(id));
  }

  // A membership update naming `names`, each announcing `path` and `exponent`.
  HRESULT Update(const std::vector<std::u16string>& names, LONG exponent = 3,
                 const std::u16string& path = kNodePath) {
    std::vector<LPCOLESTR> raw;
    std::vector<ZrCOM::ComPtr<ICLYRClusterNodeInfo>> infos;
    std::vector<ICLYRClusterNodeInfo*> rawInfos;
    for (const std::u16string& name : names) {
      raw.push_back(name.c_str());
      infos.emplace_back(CubeHost::MakeClusterNodeInfo(Host().SharedCalls(), path, exponent).Get());
      rawInfos.push_back(infos.back().Get());
    }
    return manager_->UpdateClusterMembership(static_cast<LONG>(names.size()), raw.data(), rawInfos.data());
  }
  bool Ready(const std::u16string& node) {
    ClusterFields& fields = Fields(*manager_.Get());
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    const auto found = fields.clusterMap_.find(node);
    return found != fields.clusterMap_.end() && found->second.ready && found->second.Installed();
  }
  bool Member(const std::u16string& node) {
    ClusterFields& fields = Fields(*manager_.Get());
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    return fields.clusterMap_.count(node) > 0;
  }

  ZrCOM::ComPtr<CubeHost::ClusterService> cluster_;
  const std::u16string self_ = ZrBase::GetComputerName();
};

}  // namespace ClusterTest
