// The cubes of a node that joined: its freshly read look-up table is
// resolved against this project's metadata, every cube it names comes into
// the pool as a foreign cube read from the node's folder, and with loading at
// start the node's active cubes are paged in, the most used first.
//
// With the host's processing units the cube infos are read by load-cube
// jobs handed over in one call, and the page-ins are collected for the
// caller to hand over once the node is ready; without units the cube infos
// are read on a few threads of the module's own, the cubes pooled in the
// table's order and paged in until memory refuses.
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/cluster/foreign_cube_reads.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/ascii_case.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/load_cube_evaluation.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/pool/cube_load_order_list.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using ZrCOMShared::CubeInfoRecord;

bool IsMemoryRefusal(HRESULT hr) {
  return hr == KPL_CUBE_EXCEED_MAX_MEMORY_USAGE || hr == KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE;
}

// One level-1 entry of the node's table: where it sits, so that a failure
// erases exactly this entry, and the prompt answers of its level-2 key for
// the duplicate resolution.
struct NamedCube {
  GUID definitionId;
  CLYRReportCacheL2MapKey level2;
  CubeLKUPL1Key level1;
  GUID cubeId;
  ZrCOM::ComPtr<IUnknown> promptAnswers;
};

std::vector<NamedCube> NamedCubes(CubeLookupTable& table) {
  std::vector<NamedCube> named;
  for (uint32_t index = 0; index < table.GetBucketCount(); ++index) {
    auto bucket = table.LockBucket(index);
    bucket.ForEach([&](const GUID& definitionId, CubeLKUPItem& item) {
      for (const auto& [level2, entries] : item.Entries()) {
        ZrCOM::ComPtr<IUnknown> prompt(static_cast<IUnknown*>(level2.GetObject()));
        for (const auto& [level1, cubeId] : entries->Entries()) {
          named.push_back({definitionId, level2, level1, cubeId, prompt});
        }
      }
    });
  }
  return named;
}

// Erases the entry the cube came from; a level-2 entry left empty goes too.
void EraseEntry(CubeLookupTable& table, const NamedCube& cube) {
  auto bucket = table.LockBucketOf(cube.definitionId);
  CubeLKUPItem* item = bucket ? bucket.Get(cube.definitionId) : nullptr;
  if (item == nullptr) return;
  const auto entries = item->Entries().find(cube.level2);
  if (entries == item->Entries().end()) return;
  auto& level1 = entries->second->Entries();
  const auto entry = level1.find(cube.level1);
  if (entry != level1.end() && entry->second == cube.cubeId) level1.erase(entry);
  if (level1.empty()) item->Entries().erase(entries);
}

}  // namespace

// A cube that a node's table names must be that node's cube of that report.
// One whose info file names another report would answer requests it does not
// fit, and one of another node would stay behind when this node leaves: the
// folder holds files that are not the node's own, and the cube goes again.
bool CLYRCubeManager::hKeepRemoteCube(CubePoolTable& pool, const NamedRemoteCube& named) {
  const ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool.Find(named.cubeId));
  CLYRCubeInst* const instance = entry ? entry->GetInstance() : nullptr;
  if (instance == nullptr || !instance->IsForeign()) return false;
  const std::u16string server = instance->GetField(&CubeInfoRecord::serverName);
  if (instance->GetField(&CubeInfoRecord::definitionId) == named.definitionId &&
      AsciiCase::Equal(server, named.node)) {
    return true;
  }
  CubeInstLog::Error("Cube Manager: the look-up table of node %1 names cube %2 under report %3, but the cube's info "
                     "file is of report %4 on node %5; the cube is not used",
                     named.node, named.cubeId, named.definitionId,
                     instance->GetField(&CubeInfoRecord::definitionId), server);
  const GUID cubeId = named.cubeId;
  DeleteCubeInst(&pool, cubeId, false);
  // The files are the node's: nothing waits here to delete them.
  ManagerLock hold(GetObjectLock());
  pendingDeletions_.erase(cubeId);
  return false;
}

HRESULT CLYRCubeManager::hResolveRemoteLKUPTable(CubeLookupTable* table) {
  if (table == nullptr) return E_INVALIDARG;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    objectSource = objectSource_;
  }
  for (uint32_t index = 0; index < table->GetBucketCount(); ++index) {
    auto bucket = table->LockBucket(index);
    bucket.ForEach([&](const GUID&, CubeLKUPItem& item) { item.ResolveKeys(objectSource.Get()); });
  }
  return S_OK;
}

HRESULT CLYRCubeManager::hLoadRemoteCubes(const std::u16string& node, const std::u16string& nodePath, CubeLookupTable* table,
                                          std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>>* pageIns) {
  if (table == nullptr) return E_INVALIDARG;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRProjectSettings> settings;
  ZrCOM::ComPtr<ICLYREvaluationUnitService> units;
  LONG firstUnit = 0;
  bool checkDuplicates = false;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    pool = poolTable_;
    settings = projectSettings_;
    units = evaluationUnits_;
    firstUnit = firstUnit_;
    checkDuplicates = checkDuplicateCubes_;
  }
  LONG loadAtStart = 0;
  if (settings) settings->GetSetting(ProjectSetting::kLoadAtStart, &loadAtStart);
  // Also the permission to go on paging in: a memory refusal clears it.
  bool pageIn = loadAtStart != 0;

  const std::vector<NamedCube> named = NamedCubes(*table);
  const auto pooledCube = [&](const GUID& id) { return ZrBase::AttachPtr(pool->Find(id)); };
  const auto settle = [&](const NamedCube& cube, ICLYRCubeInfo* info) {
    if (checkDuplicates && info != nullptr) hKeepOrRemoveLocalCube(info, cube.promptAnswers.Get());
    ManagerLock hold(GetObjectLock());
    pendingDeletions_.erase(cube.cubeId);
  };

  if (!units) {
    // The cube-info files are read on a few threads, then pooled in order.
    std::vector<GUID> ids;
    ids.reserve(named.size());
    for (const NamedCube& cube : named) ids.push_back(cube.cubeId);
    const std::vector<ForeignCubeRead> reads = ReadForeignCubes(nodePath, ids);
    for (size_t at = 0; at < named.size(); ++at) {
      const NamedCube& cube = named[at];
      ZrCOM::ComPtr<ICLYRCubeInfo> info;
      const HRESULT added = reads[at].result != S_OK
                                ? reads[at].result
                                : hPoolForeignEntry(pool.Get(), cube.cubeId, reads[at].entry.Get(), info.Receive(), true);
      // A cube a message brought meanwhile is pooled already.
      if (added == kCubeIdPooled) continue;
      if (FAILED(added) || !hKeepRemoteCube(*pool.Get(), {node, cube.definitionId, cube.cubeId})) {
        EraseEntry(*table, cube);
        continue;
      }
      if (pageIn && info) {
        const ZrBase::SmartPtrI<CubeInfo> entry = pooledCube(cube.cubeId);
        if (CLYRCubeInst* instance = entry ? entry->GetInstance() : nullptr) {
          pageIn = !IsMemoryRefusal(PageInCubeInst(instance, nullptr, false, true, GUID_NULL, GUID_NULL));
        }
      }
      settle(cube, info.Get());
    }
    return S_OK;
  }

  struct InfoJob {
    ZrCOM::ComPtr<CLYRLoadCubeEvaluation> job;
    const NamedCube* cube;
  };
  std::vector<InfoJob> jobs;
  LONG jobNumber = 0;
  for (const NamedCube& cube : named) {
    CubeInstLog::Trace("Creating load cube evaluation to load remote cube info");
    ZrCOM::ComPtr<CLYRLoadCubeEvaluation> job = CLYRLoadCubeEvaluation::Create();
    if (!job) continue;
    if (FAILED(job->InitForRemoteCubeInfo(firstUnit, jobNumber++, this, cube.cubeId, nodePath.c_str()))) continue;
    jobs.push_back({std::move(job), &cube});
  }
  if (!jobs.empty()) {
    std::vector<CLYREvaluation*> run;
    run.reserve(jobs.size());
    for (const InfoJob& job : jobs) run.push_back(job.job.Get());
    units->RunEvaluations(static_cast<LONG>(run.size()), run.data(), 0);
  }

  CubeLoadOrderList order;
  for (const InfoJob& job : jobs) {
    HRESULT result = E_FAIL;
    job.job->get_ResultCode(&result);
    // A cube a message brought meanwhile is pooled already.
    if ((result != S_OK && result != kCubeIdPooled) ||
        !hKeepRemoteCube(*pool.Get(), {node, job.cube->definitionId, job.cube->cubeId})) {
      EraseEntry(*table, *job.cube);
      continue;
    }
    const ZrBase::SmartPtrI<CubeInfo> entry = pooledCube(job.cube->cubeId);
    CLYRCubeInst* const instance = entry ? entry->GetInstance() : nullptr;
    if (instance == nullptr) continue;
    LONG hits = 0;
    LONG persistedKB = 0;
    if (const HRESULT hr = instance->get_TotalHitCount(&hits); FAILED(hr)) return hr;
    if (const HRESULT hr = instance->get_PersistedSize(&persistedKB); FAILED(hr)) return hr;
    order.Insert({hits, static_cast<uint32_t>(persistedKB)}, entry.Get(), true);
    settle(*job.cube, static_cast<ICLYRCubeInfo*>(instance));
  }

  if (!pageIn || pageIns == nullptr) return S_OK;
  const std::vector<ZrBase::SmartPtrI<CubeInfo>> ordered = order.BackToFront();
  for (size_t number = 0; number < ordered.size(); ++number) {
    CLYRCubeInst* const instance = ordered[number]->GetInstance();
    if ((instance->GetStatusWord() & CubeInstStatus::kActive) == 0) continue;
    CubeInstLog::Trace("Creating load cube evaluation to load remote cube instance %1", nodePath);
    ZrCOM::ComPtr<CLYRLoadCubeEvaluation> job = CLYRLoadCubeEvaluation::Create();
    if (!job) continue;
    if (FAILED(job->InitForCube(firstUnit, static_cast<LONG>(number), instance, {}, true, this, true))) continue;
    pageIns->push_back(std::move(job));
  }
  return S_OK;
}
