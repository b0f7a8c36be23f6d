// Another node's cube changes: a batch is applied at once, or queued per
// sender while that node's look-up table is not ready; applying it changes the
// pool (foreign cubes added, local instances deleted, activated, paged in) and
// the copy of the sender's look-up table.
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/cluster/cluster_change_support.h"
#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/ascii_case.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using ClusterLock = ZrSynch::CriticalSection::SmartLock;
using ZrCOMShared::CubeInfoRecord;
using namespace ClusterChange;
namespace Status = CubeInstStatus;

// A code-1 message kept for the duplicate resolution after the batch.
struct RemoteCube {
  ZrCOM::ComPtr<ICLYRCubeInfo> info;
  ZrCOM::ComPtr<ICLYRPromptAnswers> prompt;
};

// Adds (level-1 key, id) to the sender's table; true when it is in. Code 2
// erases the id under every level-2 entry of the definition instead.
HRESULT ChangeSenderTable(CubeLookupTable& table, ULONG opCode, const GUID& definitionId,
                          const CLYRReportCacheL2MapKey& level2, const CubeLKUPL1Key& level1, const GUID& cubeId,
                          bool* applied) {
  *applied = false;
  {
    // The sender's table nests three levels: definition id, then level-2 key, then level-1 key,
    // which gives the cube id. The bucket stays locked while a definition's entry changes; the
    // inner scope releases it before the insert at the end.
    auto bucket = table.LockBucketOf(definitionId);
    if (!bucket) return E_UNEXPECTED;
    if (CubeLKUPItem* item = bucket.Get(definitionId)) {
      if (opCode == ClusterOpCode::kCreatedOrUpdated) {
        auto found = item->Entries().find(level2);
        if (found == item->Entries().end()) {
          ZrBase::SmartPtrI<CubeLKUPL1Item> entries = MakeCounted<CubeLKUPL1Item>();
          if (!entries) return E_OUTOFMEMORY;
          entries->Entries()[level1] = cubeId;
          item->Entries().emplace(level2, std::move(entries));
        } else {
          // The assignment overwrites: if this level-1 key named cube A and the sender now creates
          // B under it, only B is found afterwards.
          found->second->Entries()[level1] = cubeId;
        }
        *applied = true;
      } else if (opCode == ClusterOpCode::kDeleted) {
        // A deletion searches by id, not by the keys of the message, so it also finds the cube
        // under other keys. Erasing invalidates the iterator, hence the break. *applied stays
        // false, so the caller stops after the table change.
        for (auto& [key, entries] : item->Entries()) {
          CubeLKUPL1Item::Map& map = entries->Entries();
          for (auto at = map.begin(); at != map.end(); ++at) {
            if (at->second == cubeId) {
              map.erase(at);
              break;
            }
          }
        }
      }
      return S_OK;
    }
  }
  if (opCode != ClusterOpCode::kCreatedOrUpdated) return S_OK;
  ZrBase::SmartPtrI<CubeLKUPL1Item> entries = MakeCounted<CubeLKUPL1Item>();
  ZrBase::SmartPtrI<CubeLKUPItem> item = MakeCounted<CubeLKUPItem>(definitionId);
  if (!entries || !item) return E_OUTOFMEMORY;
  entries->Entries()[level1] = cubeId;
  item->Entries().emplace(level2, std::move(entries));
  *applied = table.Insert(item.Get(), definitionId);
  return S_OK;
}

}  // namespace

// Checks the whole batch before anything is queued or applied, so a refused batch changes nothing.
// It is queued only if the duplicate check is on and the sender's entry is absent, not installed
// or not ready; otherwise ClusterCubeChange runs at once.
HRESULT CLYRCubeManager::hReceiveClusterCubeChange(LONG count, const std::u16string& sender, const ULONG* opCodes,
                                                   ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) {
  if (count < 1) return S_OK;
  if (opCodes == nullptr || cubeInfos == nullptr || promptAnswers == nullptr) return E_INVALIDARG;
  // The sender's name composes the path its cubes are read from.
  if (!ClusterNames::IsPlainNodeName(sender)) {
    CubeInstLog::Error("Cube Manager: a cube change batch from \"%1\" is refused: not a node name", sender);
    return E_INVALIDARG;
  }
  std::vector<GUID> ids(static_cast<size_t>(count));
  for (LONG at = 0; at < count; ++at) {
    // ClusterCubeChange calls into the cube infos without a null check of its own, so a single
    // null refuses the batch. The log counts from one: a null at index 0 is reported as message 1.
    // Prompt answers may be null.
    if (cubeInfos[at] == nullptr) {
      CubeInstLog::Error("Cube Manager: a cube change batch from %1 is refused: message %2 has no cube info", sender,
                         at + 1);
      return E_INVALIDARG;
    }
    ids[at] = CubeIdOf(cubeInfos[at]);
  }
  bool checkDuplicates = false;
  {
    ManagerLock hold(GetObjectLock());
    checkDuplicates = checkDuplicateCubes_;
  }
  if (checkDuplicates) {
    // The lock covers both the test and QueueMessages. Released in between, the node could become
    // ready and its queue be taken, and these messages would land in a queue that had already been
    // emptied.
    ClusterLock hold(clusterLock_);
    const auto found = clusterMap_.find(sender);
    if (found == clusterMap_.end() || !found->second.Installed() || !found->second.ready) {
      return QueueMessages(count, sender, opCodes, cubeInfos, promptAnswers, ids);
    }
  }
  return ClusterCubeChange(count, sender, opCodes, cubeInfos, promptAnswers);
}

// Appends the batch to the sender's queue in arrival order and creates the queue if there is none.
// clusterLock_ is taken again while hReceiveClusterCubeChange holds it, so the lock has to be
// re-entrant. `ids` needs at least `count` entries and serves the log only.
HRESULT CLYRCubeManager::QueueMessages(LONG count, const std::u16string& sender, const ULONG* opCodes,
                                       ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers,
                                       const std::vector<GUID>& ids) {
  if (count < 1 || ids.size() < static_cast<size_t>(count)) return E_INVALIDARG;
  ClusterLock hold(clusterLock_);
  auto queue = nodeQueues_.find(sender);
  if (queue == nodeQueues_.end()) {
    CubeInstLog::Trace("No message queue found for remote node %1. Creating new message queue.", sender);
    try {
      queue = nodeQueues_.emplace(sender, ZrSynch::SmartPtr<ClusterMessageQueue>(new ClusterMessageQueue())).first;
    } catch (const std::bad_alloc&) {
      CubeInstLog::Trace("Error creating message queue for remote node %1", sender);
      return E_UNEXPECTED;
    }
    CubeInstLog::Trace("Message queue added to map for remote node %1", sender);
  }
  for (LONG at = 0; at < count; ++at) {
    const GUID& id = ids[at];
    try {
      auto message = ZrSynch::SmartPtr<ClusterCubeMessage>(new ClusterCubeMessage{
          opCodes[at], ZrCOM::ComPtr<ICLYRCubeInfo>(cubeInfos[at]), ZrCOM::ComPtr<IUnknown>(promptAnswers[at])});
      queue->second->push_back(std::move(message));
    } catch (const std::bad_alloc&) {
      CubeInstLog::Trace("Error creating message from %1, Op Code %2. Id %3", sender, opCodes[at], id);
      return E_UNEXPECTED;
    }
    CubeInstLog::Trace("QueueMessages: Adding message from %1. Op Code %2. Id %3", sender, opCodes[at], id);
  }
  return S_OK;
}

// Moves up to `count` messages from the front of the queue into three parallel vectors, keeping
// their order. The vector size is the number really taken: a count of 5 on a queue of 3 gives
// vectors of 3.
HRESULT CLYRCubeManager::hTakeQueuedMessages(LONG count, const std::u16string& node, ClusterMessageQueue* queue,
                                             std::vector<ULONG>* opCodes,
                                             std::vector<ZrCOM::ComPtr<ICLYRCubeInfo>>* cubeInfos,
                                             std::vector<ZrCOM::ComPtr<IUnknown>>* promptAnswers) {
  if (queue == nullptr || count <= 0 || opCodes == nullptr || cubeInfos == nullptr || promptAnswers == nullptr) {
    return E_INVALIDARG;
  }
  ClusterLock hold(clusterLock_);
  opCodes->clear();
  cubeInfos->clear();
  promptAnswers->clear();
  opCodes->reserve(static_cast<size_t>(count));
  cubeInfos->reserve(static_cast<size_t>(count));
  promptAnswers->reserve(static_cast<size_t>(count));
  for (LONG at = 0; at < count && !queue->empty(); ++at) {
    const ZrSynch::SmartPtr<ClusterCubeMessage> message = std::move(queue->front());
    queue->pop_front();
    opCodes->push_back(message->opCode);
    cubeInfos->push_back(message->cubeInfo);
    promptAnswers->push_back(message->promptAnswers);
  }
  // If `queue` is the one the map holds for this node, the map lets go of it here, so a caller
  // without its own smart pointer must not use it after the return.
  nodeQueues_.erase(node);
  return S_OK;
}

// Works in three steps: replaced and deleted instances leave the pool, the messages are applied in
// order, and the created cubes are checked against local duplicates. An error from building the
// keys, changing the table or composing the path ends the batch there: earlier messages stay
// applied, and neither the duplicate step nor RequestBackup is reached.
HRESULT CLYRCubeManager::ClusterCubeChange(LONG count, const std::u16string& sender, const ULONG* opCodes,
                                           ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) {
  if (count < 1) return S_OK;
  if (opCodes == nullptr || cubeInfos == nullptr || promptAnswers == nullptr) return E_INVALIDARG;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> metadataSource;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    pool = poolTable_;
    metadataSource = objectSource_;
  }
  std::vector<GUID> ids(static_cast<size_t>(count));
  for (LONG at = 0; at < count; ++at) {
    ids[at] = CubeIdOf(cubeInfos[at]);
    CubeInstLog::Trace("ClusterCubeChange: From %1. Op Code %2. Id %3", sender, opCodes[at], ids[at]);
  }
  ZrBase::SmartPtrI<CubeLookupTable> table;
  ZrCOM::ComPtr<ICLYRClusterNodeInfo> nodeInfo;
  {
    ClusterLock hold(clusterLock_);
    const auto found = clusterMap_.find(sender);
    if (found != clusterMap_.end() && found->second.Installed()) {
      // Both pointers are taken under the cluster lock and keep their objects alive after its
      // release. Installed() requires both, so a non-null table below implies a non-null nodeInfo.
      table = found->second.GetLKUPTable();
      nodeInfo = found->second.GetNodeInfo();
    }
  }
  // A created or deleted cube replaces whatever instance this node pools
  // under its id, whichever node owns it. A creation from a sender whose
  // table is not taken in is dropped below, so it deletes nothing either:
  // the cube may have come from that table's read, which is as new as the
  // sender's files, and nothing would bring it back.
  for (LONG at = 0; at < count; ++at) {
    // With A created and B deleted in one batch, both leave the pool here if the table is there,
    // and the loop below can add A again. Without the table only B goes, and the method then ends.
    const bool replaces = opCodes[at] == ClusterOpCode::kCreatedOrUpdated && table;
    if (replaces || opCodes[at] == ClusterOpCode::kDeleted) DeleteCubeInst(pool.Get(), ids[at], false);
  }
  if (!table) return S_OK;

  // The page-in decision for a cube this node may load.
  const auto pageInIfLoadedHere = [&](const GUID& id, CubeInfo* entry) {
    CLYRCubeInst* const cube = entry->GetInstance();
    if (!hIsCubeLoadedOnThisServer(metadataSource.Get(), cube->GetField(&CubeInfoRecord::definitionId))) return;
    PageInCubeInst(cube, nullptr, true, false, GUID_NULL, GUID_NULL);
    hReleaseReplacedInstance(id, entry, pool.Get());
  };

  std::vector<RemoteCube> created;
  for (LONG at = 0; at < count; ++at) {
    const ULONG opCode = opCodes[at];
    const GUID& id = ids[at];
    ICLYRCubeInfo* const info = cubeInfos[at];
    switch (opCode) {
      case ClusterOpCode::kFilesWritten: {
        const ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool->Find(id));
        if (!entry || entry->GetInstance() == nullptr) break;
        CLYRCubeInst* const cube = entry->GetInstance();
        const std::optional<double> pooledTime = UpdateTimeOf(static_cast<ICLYRCubeInfo*>(cube));
        const std::optional<double> sentTime = UpdateTimeOf(info);
        // The message counts only for the same version of the cube, so the times must match
        // exactly: a pooled 45000.50 against a sent 45000.25 is dropped, and so is a missing time
        // on either side.
        if (!pooledTime || !sentTime || *pooledTime != *sentTime) break;
        const uint32_t status = cube->GetStatusWord();
        // A repeated message finds the bit set and sends no second notification, but it can still
        // page in a cube that is not loaded yet.
        if ((status & Status::kFilesWritten) == 0) {
          cube->ChangeStatus(Status::kFilesWritten, Status::kCubeFileDirty);
          CubeChannels::NotifyCube(*this, id, CubeNotification::kForeignAddedOrRefreshed);
        }
        if ((status & Status::kLoaded) == 0) pageInIfLoadedHere(id, entry.Get());
        break;
      }
      case ClusterOpCode::kActivated: {
        const ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool->Find(id));
        if (entry && entry->GetInstance() != nullptr) ActivateCubeInst(entry->GetInstance());
        break;
      }
      case ClusterOpCode::kDeactivated: {
        const ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool->Find(id));
        if (entry && entry->GetInstance() != nullptr) DeactivateCubeInst(entry->GetInstance(), false);
        break;
      }
      case ClusterOpCode::kSizeChanged: {
        const ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool->Find(id));
        if (!entry || entry->GetInstance() == nullptr) break;
        CLYRCubeInst* const cube = entry->GetInstance();
        LONG freedKB = 0;
        cube->ApplyRemoteUpdate(info, &freedKB);
        // UpdateMemUsage gets the change in use, hence the sign: 300 KB freed is passed as -300.
        UpdateMemUsage(-freedKB, cube);
        if (!cube->IsForeign()) {
          PageInCubeInst(cube, nullptr, true, false, GUID_NULL, GUID_NULL);
          hReleaseReplacedInstance(id, entry.Get(), pool.Get());
        }
        break;
      }
      // Codes 1 and 2 are handled here, and so is an unknown code: ChangeSenderTable leaves the
      // table alone for it and `applied` stays false, so it goes no further.
      default: {
        const std::u16string serverName = ServerNameOf(info);
        // Only the node that the cube info names as its server may change its entries. ASCII case
        // is ignored, so NODE2 matches node2; an empty name drops the message.
        if (serverName.empty() || !AsciiCase::Equal(serverName, sender)) break;
        const ZrCOM::ComPtr<ICLYRPromptAnswers> prompt = PromptAnswersOf(promptAnswers[at]);
        // Kept before the table and pool steps, so the duplicate check runs for this cube even if
        // the sender counts as down or the cube cannot be pooled.
        if (opCode == ClusterOpCode::kCreatedOrUpdated) created.push_back({ZrCOM::ComPtr<ICLYRCubeInfo>(info), prompt});
        GUID definitionId = GUID_NULL;
        if (const HRESULT hr = info->GetDefinitionID(&definitionId); FAILED(hr)) return hr;
        CLYRReportCacheL2MapKey level2;
        if (const HRESULT hr = BuildLevel2Key(prompt.Get(), level2); FAILED(hr)) return hr;
        CubeLKUPL1Key level1;
        if (const HRESULT hr = BuildLevel1Key(info, level1); FAILED(hr)) return hr;
        bool applied = false;
        if (const HRESULT hr = ChangeSenderTable(*table, opCode, definitionId, level2, level1, id, &applied);
            FAILED(hr)) {
          return hr;
        }
        if (!applied || opCode != ClusterOpCode::kCreatedOrUpdated) break;
        if (hIsClusterNodeDown(sender)) break;
        {
          ManagerLock hold(GetObjectLock());
          // A pending foreign deletion of this id would otherwise let CleanUpDeletedCubes take the
          // new instance out of the pool once that entry is more than five minutes old.
          pendingDeletions_.erase(id);
        }
        ZrCOM::Bstr announced;
        if (const HRESULT hr = nodeInfo->GetCubePath(announced.Receive()); FAILED(hr)) return hr;
        ZrCOM::Bstr path;
        if (const HRESULT hr = hComposeClusterCubePath(sender, announced.ToU16String(), path.Receive()); FAILED(hr)) {
          return hr;
        }
        // No notification is asked for, as the sender may not have written the files yet. It
        // follows below if the status already has kFilesWritten, or later with the sender's
        // kFilesWritten message.
        if (AddForeignCube(pool.Get(), path.ToU16String(), id, info, nullptr, false) != S_OK) break;
        const ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool->Find(id));
        if (!entry || entry->GetInstance() == nullptr) break;
        if ((entry->GetInstance()->GetStatusWord() & Status::kFilesWritten) != 0) {
          CubeChannels::NotifyCube(*this, id, CubeNotification::kForeignAddedOrRefreshed);
          pageInIfLoadedHere(id, entry.Get());
        }
        break;
      }
    }
  }
  // The result is ignored, so one failure does not keep the other cubes from being checked. A
  // local cube with its data ready wins on an equal or later time: 45000.50 stays against an
  // announced 45000.25.
  for (const RemoteCube& remote : created) hKeepOrRemoveLocalCube(remote.info.Get(), remote.prompt.Get());
  RequestBackup();
  return S_OK;
}
