// CLYRCubeManager: the per-user cube quotas. Each owner's cubes are charged
// against the quota the host keeps for that user, found through the host's
// quota search with the caller's session (the project's quota when it keeps
// none); the entries live in the manager's user quota map.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/process_context.h"
#include "CubeServer/include/host/property_sets.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/include/host/project_object.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"
#include "CubeServer/manager/memory/cube_manager_quota_rules.h"
#include "platform/com/variant.h"
#include "platform/comshared/property_set_ids.h"
#include "platform/log/log_router.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;

// The values of the host's quota search.
namespace QuotaSearchValue {
constexpr LONG kLocale = 127;            // ICLYRObjectSource::LoadObject
constexpr LONG kCriterionOwner = 34;     // ICLYRSearchList::AddCriterion
constexpr LONG kCriterionSearch = 32;
constexpr LONG kRunKind = 8;             // ICLYRSearchList::Run
}  // namespace QuotaSearchValue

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

  // The search runs with the rights of the caller's session.
  const auto current = ZrCOM::ComPtr<IUnknown>::Attach(ZrLogRouter::GetLYRProcessContext());
  ZrCOM::ComPtr<ICLYRProcessContext> context;
  ZrCOM::ComPtr<IUnknown> runtime;
  if (current && SUCCEEDED(current.As(&context)) && context) context->GetSession(runtime.Receive());
  if (!runtime) {
    CubeMemory::Trace("CLYRCubeManager::hGetUserCubeQuota: Unable to get user runtime.");
    return E_UNEXPECTED;
  }

  ZrCOM::ComPtr<IUnknown> searchObject;
  hr = source->LoadObject(startId, ObjectType::kSearch, QuotaSearchValue::kLocale, runtime.Get(), 0, 0,
                          searchObject.Receive());
  if (FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRSearchObject> search;
  if (!searchObject || FAILED(searchObject.As(&search)) || !search) return E_NOINTERFACE;
  ZrCOM::ComPtr<ICLYRSearchList> list;
  hr = search->GetSearchList(list.Receive());
  if (FAILED(hr)) return hr;
  if (!list) return E_UNEXPECTED;
  hr = list->AddCriterion(ownerId, QuotaSearchValue::kCriterionOwner);
  if (SUCCEEDED(hr)) hr = list->AddCriterion(searchId, QuotaSearchValue::kCriterionSearch);
  if (SUCCEEDED(hr)) hr = list->Run(QuotaSearchValue::kRunKind, runtime.Get());
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = list->GetCount(&count);
  if (FAILED(hr)) return hr;
  if (count < 1) return S_OK;  // the user has no quota of its own

  ZrCOM::ComPtr<ICLYRSearchItem> item;
  if (FAILED(list->GetItem(1, item.Receive())) || !item) {
    CubeInstLog::Error("CLYRCubeManager::hGetUserCubeQuota: Unable to check user cube quota. Fail to get link item.");
    return E_FAIL;
  }
  ZrCOM::ComPtr<ICLYRPropertySets> properties;
  hr = item->GetProperties(properties.Receive());
  if (FAILED(hr)) return hr;
  if (!properties) return E_UNEXPECTED;
  ZrCOM::Variant quotaMB;
  hr = properties->GetProperty(ZrCOMShared::gID_QuotaProperties, ZrCOMShared::kCubeQuotaMBProperty,
                               quotaMB.Receive());
  if (FAILED(hr)) return hr;
  if (quotaMB.Type() == VT_I4) {
    const LONG value = quotaMB.Get().lVal;
    if (value == -1) *quotaKB = -1;
    if (value >= 0) *quotaKB = int64_t{value} * 1024;
  }
  return S_OK;
}

HRESULT CLYRCubeManager::RefreshUserCubeQuotas() {
  ManagerLock hold(GetObjectLock());
  for (auto& [owner, entry] : userUsage_) {
    int64_t quotaKB = 0;
    entry.quotaKB = SUCCEEDED(hGetUserCubeQuota(owner, &quotaKB)) ? quotaKB : cubeQuotaKB_;
  }
  return S_OK;
}
