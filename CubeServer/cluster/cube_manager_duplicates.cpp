// Duplicate resolution: when another node announces a cube that answers the
// same report, prompt answers, locales and connections as a local cube, the
// newer of the two stays; a local cube that loses is deleted on every node.
#include <optional>

#include "CubeServer/cluster/cluster_change_support.h"
#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

}  // namespace

HRESULT CLYRCubeManager::hKeepOrRemoveLocalCube(ICLYRCubeInfo* remote, IUnknown* promptAnswers) {
  if (remote == nullptr) return E_INVALIDARG;
  GUID definitionId = GUID_NULL;
  if (const HRESULT hr = remote->GetDefinitionID(&definitionId); FAILED(hr)) return hr;
  const ZrCOM::ComPtr<ICLYRPromptAnswers> prompt = ClusterChange::PromptAnswersOf(promptAnswers);
  CLYRReportCacheL2MapKey level2;
  if (const HRESULT hr = ClusterChange::BuildLevel2Key(prompt.Get(), level2); FAILED(hr)) return hr;
  CubeLKUPL1Key level1;
  if (const HRESULT hr = ClusterChange::BuildLevel1Key(remote, level1); FAILED(hr)) return hr;
  const GUID remoteId = ClusterChange::CubeIdOf(remote);
  const std::optional<double> remoteTime = ClusterChange::UpdateTimeOf(remote);

  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    lookup = lookupTable_;
    pool = poolTable_;
  }
  if (!lookup || !pool) return S_OK;

  GUID localId = GUID_NULL;
  {
    auto bucket = lookup->LockBucketOf(definitionId);
    if (!bucket) return S_OK;
    CubeLKUPItem* const item = bucket.Get(definitionId);
    if (item == nullptr) return S_OK;
    const auto entries = item->Entries().find(level2);
    if (entries == item->Entries().end()) return S_OK;
    CubeLKUPL1Item::Map& map = entries->second->Entries();
    const auto found = map.find(level1);
    if (found == map.end()) return S_OK;
    localId = found->second;
    // The local entry names the announced cube itself, which replaced the
    // local instance of that id: only the stale entry goes, never the cube,
    // or the sender would be told to delete the cube it just published.
    if (localId == remoteId) {
      map.erase(found);
      bucket.MarkDirty();
      return S_OK;
    }
    const ZrBase::SmartPtrI<CubeInfo> pooled = ZrBase::AttachPtr(pool->Find(localId));
    CLYRCubeInst* const cube = pooled ? pooled->GetInstance() : nullptr;
    if (cube != nullptr) {
      const uint32_t status = cube->GetStatusWord();
      if ((status & Status::kBeingPublished) != 0) {
        CubeInstLog::Trace("Keeping local processing cube %1", localId);
        return S_OK;
      }
      const std::optional<double> localTime = ClusterChange::UpdateTimeOf(static_cast<ICLYRCubeInfo*>(cube));
      if ((status & Status::kDataReady) != 0 && localTime && remoteTime && *localTime >= *remoteTime) {
        CubeInstLog::Trace("Keeping local cube %1", localId);
        return S_OK;
      }
    }
    map.erase(found);
    bucket.MarkDirty();
  }
  CubeInstLog::Trace("Removing local cube %1", localId);
  DeleteCubeInst(pool.Get(), localId, true);
  return S_OK;
}
