// Cluster membership: the host tells the manager which nodes form the
// cluster. A node that joined is read from its own folder (its look-up table
// from its index files, its cubes as foreign cubes) and then takes the
// messages queued for it; a node that left is dropped with its foreign cubes.
//
// Tables and node infos that leave the cluster map are released after the
// cluster lock: their destructors take bucket locks.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/cube/cube_file_support.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/load_cube_evaluation.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "CubeServer/manager/tables/master_index_file.h"
#include "platform/base/computer_name.h"
#include "platform/log/log_argument.h"
#include "platform/synch/event.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_api.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using ClusterLock = ZrSynch::CriticalSection::SmartLock;

// A master index that was locked by its writer: the node joins with what it has.
constexpr HRESULT kIndexLocked = MakeHResult(0x800645DEu);
// The largest bucket exponent a table is made with.
constexpr LONG kMaxBucketExponent = 20;

// The cluster lock, let go and taken again while queued messages are applied.
class HeldLock {
 public:
  explicit HeldLock(ZrSynch::CriticalSection& lock) : lock_(lock) { lock_.Lock(); }
  ~HeldLock() {
    if (held_) lock_.Unlock();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Unlock() {
    lock_.Unlock();
    held_ = false;
  }
  void Lock() {
    lock_.Lock();
    held_ = true;
  }

 private:
  ZrSynch::CriticalSection& lock_;
  bool held_ = true;
};

// Erases the node's entry when the refresh ends, unless dismissed.
class ClusterNodeGuard {
 public:
  ClusterNodeGuard(CLYRCubeManager& manager, std::u16string node) : manager_(manager), node_(std::move(node)) {}
  ~ClusterNodeGuard() {
    if (armed_) manager_.hRemoveClusterNode(node_);
  }
  ClusterNodeGuard(const ClusterNodeGuard&) = delete;
  ClusterNodeGuard& operator=(const ClusterNodeGuard&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  CLYRCubeManager& manager_;
  const std::u16string node_;
  bool armed_ = true;
};

}  // namespace

HRESULT CLYRCubeManager::UpdateClusterMembership(LONG count, const LPCOLESTR* nodeNames,
                                                 ICLYRClusterNodeInfo* const* nodeInfos) {
  if (count <= 0) return S_OK;
  if (nodeNames == nullptr || nodeInfos == nullptr) return E_INVALIDARG;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    if (backupEvent_) backupEvent_->Set();
  }
  const std::u16string self = ZrBase::GetComputerName();
  std::vector<std::u16string> names;
  for (LONG at = 0; at < count; ++at) names.emplace_back(nodeNames[at] != nullptr ? nodeNames[at] : u"");

  std::vector<size_t> joined;
  std::set<std::u16string> removed;
  {
    ClusterLock hold(clusterLock_);
    for (auto& [name, entry] : clusterMap_) entry.stale = true;
    for (size_t at = 0; at < names.size(); ++at) {
      if (names[at] == self) continue;
      // A name that cannot compose a path never becomes a member.
      if (!ClusterNames::IsPlainNodeName(names[at])) continue;
      auto [found, inserted] = clusterMap_.try_emplace(names[at]);
      found->second.stale = false;
      if (inserted) joined.push_back(at);
    }
    for (const auto& [name, entry] : clusterMap_) {
      if (entry.stale) removed.insert(name);
    }
    clusterNodeCount_.store(static_cast<int32_t>(clusterMap_.size()), std::memory_order_release);
  }
  for (const size_t at : joined) RefreshClusterLKUPTable(names[at], nodeInfos[at]);

  std::set<std::u16string> listed;
  for (const std::u16string& name : names) {
    if (name != self) listed.insert(name);
  }
  {
    ClusterLock hold(clusterLock_);
    for (const std::u16string& name : listed) {
      if (clusterMap_.count(name) == 0) removed.insert(name);
    }
    // Queues of senders that are not members grow no further.
    for (const auto& [name, queue] : nodeQueues_) {
      if (listed.count(name) == 0) removed.insert(name);
    }
  }
  for (const std::u16string& name : removed) {
    CubeInstLog::Trace("Remote server, %1, removed from cluster map", name);
    hRemoveClusterNode(name);
  }
  for (const std::u16string& name : removed) PoolOp(PoolOpCode::kDropNodeCubes, false, name);
  return S_OK;
}

void CLYRCubeManager::hRemoveClusterNode(const std::u16string& node) {
  ClusterNodeEntry dropped;
  ZrSynch::SmartPtr<ClusterMessageQueue> droppedQueue;
  {
    ClusterLock hold(clusterLock_);
    const auto found = clusterMap_.find(node);
    if (found != clusterMap_.end()) {
      dropped = std::move(found->second);
      clusterMap_.erase(found);
    }
    const auto queue = nodeQueues_.find(node);
    if (queue != nodeQueues_.end()) {
      droppedQueue = std::move(queue->second);
      nodeQueues_.erase(queue);
    }
    clusterNodeCount_.store(static_cast<int32_t>(clusterMap_.size()), std::memory_order_release);
  }
}

HRESULT CLYRCubeManager::RefreshClusterLKUPTable(const std::u16string& node, ICLYRClusterNodeInfo* nodeInfo) {
  ClusterNodeGuard guard(*this, node);
  if (nodeInfo == nullptr) return S_OK;
  LONG exponent = 0;
  if (const HRESULT hr = nodeInfo->GetBucketExponent(&exponent); FAILED(hr)) return hr;
  // A peer's exponent sizes a table here: one out of range is refused.
  if (exponent < 1 || exponent > kMaxBucketExponent) {
    CubeInstLog::Error("Cube Manager: node %1 announces the bucket exponent %2, which is out of range", node,
                       exponent);
    return E_INVALIDARG;
  }
  ZrCOM::Bstr announced;
  if (const HRESULT hr = nodeInfo->GetCubePath(announced.Receive()); FAILED(hr)) return hr;
  ZrCOM::Bstr composed;
  if (const HRESULT hr = hComposeClusterCubePath(node, announced.ToU16String(), composed.Receive()); FAILED(hr)) {
    return hr;
  }
  const std::u16string path = composed.ToU16String();
  if (hIsClusterNodeDown(node) || !ZrFileSystem::IsDirectory(path)) {
    CubeInstLog::Error(
        "Warning: this node may not be able to use cubes created by %1. %1 may be down or %2 does not exist or not "
        "readable",
        node, path);
  }
  const std::u16string prefix = ZrFileSystem::CombinePath(path, u"CubeLKUP");
  // A writer leaves a regular file there: a link or a folder in its place
  // would have this node read what the peer does not own.
  if (const DWORD kind = ZrWin32::GetFileAttributesW(MasterIndexFile::FileName(prefix));
      kind != ZrWin32::INVALID_FILE_ATTRIBUTES &&
      (kind & (ZrWin32::FILE_ATTRIBUTE_DIRECTORY | ZrWin32::FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CubeInstLog::Error("Cube Manager: the look-up index %1 of node %2 is not a regular file; the node is not joined",
                       MasterIndexFile::FileName(prefix), node);
    return E_UNEXPECTED;
  }
  uint32_t bucketFiles = 0;
  const HRESULT loaded = LoadIndex0(MasterIndexFile::FileName(prefix), &bucketFiles, false);
  if (loaded != S_OK && loaded != kIndexLocked && ZrFileSystem::Exists(MasterIndexFile::FileName(prefix))) {
    CubeInstLog::Error("Cube Manager: the look-up index %1 of node %2 cannot be used (error %3); the node is not "
                       "joined",
                       MasterIndexFile::FileName(prefix), node, ZrLog::Hex(static_cast<uint32_t>(loaded)));
    return loaded;
  }
  if (loaded != S_OK) bucketFiles = 0;
  ZrBase::SmartPtrI<CubeLookupTable> table;
  {
    ManagerLock hold(GetObjectLock());
    table = new (std::nothrow) CubeLookupTable(1 << (exponent % 32), static_cast<uint32_t>(exponent),
                                               keyManager_.Get());
  }
  if (!table) return E_OUTOFMEMORY;
  table->Restore(bucketFiles, prefix.c_str(), CubeFileSupport::FileLockTimeout());
  if (const HRESULT hr = hResolveRemoteLKUPTable(table.Get()); FAILED(hr)) return hr;
  std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>> pageIns;
  if (const HRESULT hr = hLoadRemoteCubes(node, path, table.Get(), &pageIns); FAILED(hr)) return hr;

  bool checkDuplicates = false;
  {
    ManagerLock hold(GetObjectLock());
    checkDuplicates = checkDuplicateCubes_;
  }
  HeldLock hold(clusterLock_);
  auto found = clusterMap_.find(node);
  if (found == clusterMap_.end()) {
    CubeInstLog::Error(
        "Warning: this node may not be able to use cubes created by %1. Unable to find entry in cluster cube map",
        node);
    hold.Unlock();
    // The node left while it was read: the cubes it brought go with it.
    PoolOp(PoolOpCode::kDropNodeCubes, false, node);
    return S_OK;
  }
  found->second.nodeInfo = ZrCOM::ComPtr<ICLYRClusterNodeInfo>(nodeInfo);
  found->second.lookupTable = table;
  if (checkDuplicates && nodeQueues_.count(node) > 0) {
    CubeInstLog::Trace("Start processing queued messages for remote node %1", node);
    for (auto queue = nodeQueues_.find(node); queue != nodeQueues_.end(); queue = nodeQueues_.find(node)) {
      const ZrSynch::SmartPtr<ClusterMessageQueue> held = queue->second;
      std::vector<ULONG> codes;
      std::vector<ZrCOM::ComPtr<ICLYRCubeInfo>> infos;
      std::vector<ZrCOM::ComPtr<IUnknown>> prompts;
      if (held->empty() ||
          FAILED(hTakeQueuedMessages(static_cast<LONG>(held->size()), node, held.Get(), &codes, &infos, &prompts))) {
        CubeInstLog::Trace("Fail to retrieve queued messages");
        return E_UNEXPECTED;
      }
      std::vector<ICLYRCubeInfo*> rawInfos;
      std::vector<IUnknown*> rawPrompts;
      for (size_t at = 0; at < codes.size(); ++at) {
        rawInfos.push_back(infos[at].Get());
        rawPrompts.push_back(prompts[at].Get());
      }
      hold.Unlock();
      // One message at a time, as it was sent: within one batch a creation
      // and a later deletion of the same cube would leave the cube pooled.
      HRESULT applied = S_OK;
      for (size_t at = 0; at < codes.size() && SUCCEEDED(applied); ++at) {
        applied = ClusterCubeChange(1, node, &codes[at], &rawInfos[at], &rawPrompts[at]);
      }
      hold.Lock();
      if (FAILED(applied)) {
        CubeInstLog::Trace("RefreshClusterLKUPTable: Fail to apply queued messages with error %1. Cubes from %2 may "
                           "not be accessible",
                           applied, node);
        return applied;
      }
      found = clusterMap_.find(node);
      if (found == clusterMap_.end()) return E_UNEXPECTED;
    }
    CubeInstLog::Trace("Finish processing queued messages for remote server %1", node);
  }
  found->second.ready = true;
  guard.Dismiss();
  CubeInstLog::Trace("Remote server, %1, added to cluster map", node);
  hold.Unlock();
  return hPageInRemoteCubes(pageIns);
}

// The node's cubes to be loaded at start are paged in once the node is a
// ready member, all in one call of the processing units.
HRESULT CLYRCubeManager::hPageInRemoteCubes(const std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>>& pageIns) {
  if (pageIns.empty()) return S_OK;
  ZrCOM::ComPtr<ICLYREvaluationUnitService> units;
  {
    ManagerLock hold(GetObjectLock());
    units = evaluationUnits_;
  }
  if (!units) return E_POINTER;
  std::vector<CLYREvaluation*> run;
  run.reserve(pageIns.size());
  for (const auto& job : pageIns) run.push_back(job.Get());
  const HRESULT hr = units->RunEvaluations(static_cast<LONG>(run.size()), run.data(), 0);
  return FAILED(hr) ? hr : S_OK;
}
