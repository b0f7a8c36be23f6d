// CLYRCubeManager: the per-user cube quotas. Each owner's cubes are charged
// against the quota the host keeps for that user (the project's quota when
// it keeps none); the entries live in the manager's user quota map.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_object.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"
#include "CubeServer/manager/memory/cube_manager_quota_rules.h"
#include "platform/log/log_router.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;

}  // namespace

bool CLYRCubeManager::hUpdateUserCubeUsage(LONG deltaKB, CLYRCubeInst* instance, bool force, const GUID* ownerId) {
  // Only cubes of definitions that carry the quota flag count.
  if (instance == nullptr || (instance->GetStatusWord() & CubeInstStatus::kDefinitionFlag100) == 0) return true;
  const GUID owner = ownerId != nullptr ? *ownerId : instance->GetField(&ZrCOMShared::CubeInfoRecord::ownerId);
  int64_t quotaKB = 0;
  const bool found = SUCCEEDED(hGetUserCubeQuota(owner, &quotaKB));
  ManagerLock hold(GetObjectLock());
  if (!found) quotaKB = cubeQuotaKB_;
  return ChargeUserQuota(userUsage_, owner, quotaKB, deltaKB, force);
}

HRESULT CLYRCubeManager::hGetUserCubeQuota(const GUID& ownerId, int64_t* quotaKB) {
  (void)ownerId;
  if (quotaKB == nullptr) return E_POINTER;
  ZrCOM::ComPtr<ICLYRObjectSource> source;
  {
    ManagerLock hold(GetObjectLock());
    *quotaKB = cubeQuotaKB_;
    source = objectSource_;
  }
  if (!source) return E_UNEXPECTED;

  // Where the host's quota search starts: the project's quota-search object
  // and the search id.
  ZrCOM::ComPtr<ICLYRProjectObject> project;
  HRESULT hr = source->GetProjectObject(project.Receive());
  if (FAILED(hr)) return hr;
  if (!project) return E_UNEXPECTED;
  GUID searchId{};
  hr = source->GetSearchId(&searchId);
  if (FAILED(hr)) return hr;
  GUID startId{};
  SHORT startFound = 0;
  hr = project->GetObjectIdOfType(ProjectObjectValue::kQuotaSearch, &startId, &startFound);
  if (FAILED(hr)) return hr;

  const auto context = ZrCOM::ComPtr<IUnknown>::Attach(ZrLogRouter::GetLYRProcessContext());
  if (!context) {
    CubeMemory::Trace("CLYRCubeManager::hGetUserCubeQuota: Unable to get user runtime.");
    return E_UNEXPECTED;
  }
  // The user's quota comes from the host's search objects, which the module
  // cannot reach yet: the project quota stands.
  return E_NOTIMPL;
}

HRESULT CLYRCubeManager::RefreshUserCubeQuotas() {
  ManagerLock hold(GetObjectLock());
  for (auto& [owner, entry] : userUsage_) {
    int64_t quotaKB = 0;
    entry.quotaKB = SUCCEEDED(hGetUserCubeQuota(owner, &quotaKB)) ? quotaKB : cubeQuotaKB_;
  }
  return S_OK;
}
