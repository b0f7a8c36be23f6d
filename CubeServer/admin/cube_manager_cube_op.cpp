// CubeOp: one operation over the instances of one cube (a report
// definition), found through the look-up entries of its definition: first in
// this node's look-up table, then, for the operations that concern the whole
// cluster, in the table this node keeps for every other node. The instances
// themselves, foreign ones included, live in this node's pool.
//
// A walk holds only the bucket lock of the definition's item (508) while it
// picks the instances, with pool lookups under it (507) and the instances'
// status reads (505); it erases stale entries as it goes. The actions run
// after the bucket lock is released.
//
// The result over several tables is an aggregate: the first failure wins, and
// "not found" comes back only when no table held the cube.
#include <vector>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

// The operations that never reach other nodes' tables: 4, 8, 9, 14, 15.
constexpr uint32_t kLocalOnlyMask = 0xC310;
// Cluster op codes of the instances a walk announces.
constexpr ULONG kBroadcastDeleted = 2;
constexpr ULONG kBroadcastActivated = 3;
constexpr ULONG kBroadcastDeactivated = 4;
constexpr LONG kPromptAnswersAsXml = 2;

bool IsLocalOnly(ULONG op) { return op <= 15 && (kLocalOnlyMask & (1u << op)) != 0; }

// The broadcast code of an instance the op acted on with 0; 0 for none.
ULONG BroadcastCodeOf(ULONG op) {
  switch (op) {
    case CubeOpCode::kDelete: return kBroadcastDeleted;
    case CubeOpCode::kActivate: return kBroadcastActivated;
    case CubeOpCode::kDeactivate: return kBroadcastDeactivated;
    default: return 0;
  }
}

// One instance a walk selected.
struct Selected {
  GUID cubeId{};
  ZrBase::SmartPtrI<CubeInfo> entry;  // holds the instance
  ZrCOM::ComPtr<ICLYRPromptAnswers> promptAnswers;  // may be null
  // Where its level-1 entry was (op 1 erases it at once and puts it back when
  // the deletion fails).
  CLYRReportCacheL2MapKey level2;
  CubeLKUPL1Key level1;
};

// The first failure wins; otherwise the latest result.
void Combine(HRESULT& result, HRESULT next) {
  if (FAILED(result)) return;
  result = next;
}

}  // namespace

// What a walk copies from the manager under its lock.
struct CubeOpWalk : CLYRCubeManager {
  struct View {
    bool initialised = false;
    ZrBase::SmartPtrI<CubePoolTable> pool;
    ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
    ZrCOM::ComPtr<ICLYRProjectSettings> projectSettings;
    ZrCOM::ComPtr<ICLYRClusterService> clusterService;
    GUID projectId{};
    std::u16string cubeDirectory;
    int32_t encryptionMode = 0;
    std::string encryptionKey;
  };

  static View Read(CLYRCubeManager& manager) {
    auto& fields = static_cast<CubeOpWalk&>(manager);
    View view;
    ManagerLock hold(manager.GetObjectLock());
    view.initialised = fields.initialised_;
    view.pool = fields.poolTable_;
    view.objectSource = fields.objectSource_;
    view.projectSettings = fields.projectSettings_;
    view.clusterService = fields.clusterService_;
    view.projectId = fields.projectId_;
    view.cubeDirectory = fields.cubeDirectory_;
    view.encryptionMode = fields.encryptionMode_;
    view.encryptionKey = fields.partialEncryptionKey_;
    return view;
  }

  // The tables of the other nodes, in the cluster map's order of node names.
  static std::vector<ZrBase::SmartPtrI<CubeLookupTable>> NodeTables(CLYRCubeManager& manager) {
    auto& fields = static_cast<CubeOpWalk&>(manager);
    std::vector<ZrBase::SmartPtrI<CubeLookupTable>> tables;
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    for (const auto& [name, node] : fields.clusterMap_) tables.push_back(node.lookupTable);
    return tables;
  }

  // Picks the instances of `key` in `table` that `op` and `selector` select,
  // erasing the entries whose cube left the pool. False when the table has no
  // item for the key.
  static bool Select(CubeLookupTable& table, CubePoolTable* pool, const GUID& key, ULONG op, const GUID* selector,
                     std::vector<Selected>& selected) {
    const bool bySelector = selector != nullptr && *selector != GUID_NULL;
    std::vector<ZrBase::SmartPtrI<CubeInfo>> released;  // stale pool entries, released after the lock
    auto bucket = table.LockBucketOf(key);
    if (!bucket) return false;
    CubeLKUPItem* item = bucket.Get(key);
    if (item == nullptr) return false;
    bool changed = false;
    auto& level2Entries = item->Entries();
    for (auto level2 = level2Entries.begin(); level2 != level2Entries.end();) {
      auto& level1Entries = level2->second->Entries();
      for (auto level1 = level1Entries.begin(); level1 != level1Entries.end();) {
        ZrBase::SmartPtrI<CubeInfo> entry =
            pool != nullptr ? ZrBase::AttachPtr(pool->Find(level1->second)) : ZrBase::SmartPtrI<CubeInfo>();
        CLYRCubeInst* const cube = entry ? entry->GetInstance() : nullptr;
        if (cube == nullptr) {
          released.push_back(std::move(entry));
          level1 = level1Entries.erase(level1);
          changed = true;
          continue;
        }
        bool chosen = true;
        if (op == CubeOpCode::kDelete) {
          chosen = !bySelector || cube->GetField(&CubeInfoRecord::definitionVersionId) != *selector;
        } else if (bySelector) {
          chosen = level1->second == *selector;
        }
        if (!chosen) {
          ++level1;
          continue;
        }
        Selected next;
        next.cubeId = level1->second;
        next.entry = std::move(entry);
        next.promptAnswers = ZrCOM::ComPtr<ICLYRPromptAnswers>(level2->first.GetObject());
        if (op == CubeOpCode::kDelete) {
          next.level2 = level2->first;
          next.level1 = level1->first;
          level1 = level1Entries.erase(level1);
          changed = true;
        } else {
          ++level1;
        }
        selected.push_back(std::move(next));
      }
      if (level1Entries.empty()) {
        level2 = level2Entries.erase(level2);
        changed = true;
      } else {
        ++level2;
      }
    }
    if (changed) bucket.MarkDirty();
    return true;
  }

  // Puts a level-1 entry back after its deletion failed, so the cube stays
  // reachable; nothing when the item left the table meanwhile.
  static void PutBack(CubeLookupTable& table, const GUID& key, const Selected& instance) {
    auto bucket = table.LockBucketOf(key);
    if (!bucket) return;
    CubeLKUPItem* item = bucket.Get(key);
    if (item == nullptr) return;
    ZrBase::SmartPtrI<CubeLKUPL1Item>& level1 = item->Entries()[instance.level2];
    if (!level1) level1 = MakeCounted<CubeLKUPL1Item>();
    level1->Entries().emplace(instance.level1, instance.cubeId);
    bucket.MarkDirty();
  }
};

namespace {

// The prompt answers as XML text; null text without answers.
HRESULT PromptAnswersText(ICLYRPromptAnswers* answers, ZrCOM::Bstr& text) {
  if (answers == nullptr) return S_OK;
  return answers->GetAnswersXml(kPromptAnswersAsXml, text.Receive());
}

}  // namespace

HRESULT CLYRCubeManager::CubeOp(const GUID& cubeKey, ULONG opCode, ICLYRCubeInfos* collection, IUnknown* context,
                                const GUID* selector) {
  ZrBase::SmartPtrI<CubeLookupTable> local;
  bool cluster = false;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return RequestRoad::Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);
    local = lookupTable_;
    cluster = static_cast<bool>(clusterService_);
  }
  std::vector<ZrBase::SmartPtrI<CubeLookupTable>> tables;
  if (local) tables.push_back(local);
  if (cluster && !IsLocalOnly(opCode)) {
    for (auto& table : CubeOpWalk::NodeTables(*this)) {
      if (table) tables.push_back(std::move(table));
    }
  }
  if (tables.empty()) return S_OK;

  HRESULT result = KPL_CUBEENTRY_NOT_FOUND;
  bool held = false;
  for (const auto& table : tables) {
    const HRESULT walked = hCubeOpOnTable(table.Get(), cubeKey, opCode, collection, context, selector);
    if (walked == KPL_CUBEENTRY_NOT_FOUND) continue;
    if (!held) {
      held = true;
      result = walked;
    } else {
      Combine(result, walked);
    }
  }
  return result;
}

HRESULT CLYRCubeManager::hCubeOpOnTable(CubeLookupTable* table, const GUID& cubeKey, ULONG opCode,
                                        ICLYRCubeInfos* collection, IUnknown* context, const GUID* selector) {
  if (table == nullptr) return E_INVALIDARG;
  const CubeOpWalk::View view = CubeOpWalk::Read(*this);
  if (!view.initialised) return KPL_CUBEMANANGER_NOT_INITIALIZED;

  std::vector<Selected> selected;
  if (!CubeOpWalk::Select(*table, view.pool.Get(), cubeKey, opCode, selector, selected)) {
    return KPL_CUBEENTRY_NOT_FOUND;
  }
  if (opCode == CubeOpCode::kPageOut) EnsureCubeBackupDirectory(view.cubeDirectory);

  HRESULT result = S_OK;
  const ULONG broadcastCode = BroadcastCodeOf(opCode);
  std::vector<ICLYRCubeInfo*> announced;  // held by `selected`
  for (const Selected& instance : selected) {
    CLYRCubeInst* const cube = instance.entry->GetInstance();
    HRESULT acted = S_OK;
    switch (opCode) {
      case CubeOpCode::kDelete:
        acted = DeleteCubeInst(view.pool.Get(), instance.cubeId, false);
        if (FAILED(acted)) CubeOpWalk::PutBack(*table, cubeKey, instance);
        break;
      case CubeOpCode::kPageIn:
        acted = PageInCubeInst(cube, nullptr, true, false, GUID_NULL, GUID_NULL);
        break;
      case CubeOpCode::kCollectInfos:
      case CubeOpCode::kCollectLocalInfos: {
        LONG uses = 0;
        cube->get_UseCount(&uses);
        acted = collection != nullptr ? collection->Add(static_cast<ICLYRCubeInfo*>(cube), 0) : E_POINTER;
        break;
      }
      case CubeOpCode::kPageOut:
        acted = PageOutCubeInst(cube);
        break;
      case CubeOpCode::kResubmit: {
        ZrCOM::Bstr text;
        acted = PromptAnswersText(instance.promptAnswers.Get(), text);
        if (SUCCEEDED(acted)) {
          acted = hSubmitCubeRefreshJob(view.objectSource.Get(), view.projectSettings.Get(), cubeKey, text.Get(),
                                        context);
        }
        break;
      }
      case CubeOpCode::kPersist:
        acted = cube->Persist(view.encryptionMode, view.encryptionKey, &view.projectId, view.clusterService.Get());
        if (FAILED(acted)) {
          LYRComError::MessageFormatter formatter(acted);
          LYRComError::ReportPassedOnError(acted, formatter);
        }
        break;
      case CubeOpCode::kActivate:
        acted = ActivateCubeInst(cube);
        break;
      case CubeOpCode::kDeactivate:
        acted = DeactivateCubeInst(cube, false);
        break;
      default:
        // No action: the first selected instance ends the walk, unannounced.
        return E_UNEXPECTED;
    }
    Combine(result, acted);
    if (acted == S_OK && broadcastCode != 0) announced.push_back(static_cast<ICLYRCubeInfo*>(cube));
  }

  if (!announced.empty() && view.clusterService) {
    const std::vector<ULONG> codes(announced.size(), broadcastCode);
    BroadcastCubeChange(view.clusterService.Get(), view.projectId, static_cast<LONG>(announced.size()),
                        codes.data(), announced.data(), nullptr);
  }
  return result;
}
