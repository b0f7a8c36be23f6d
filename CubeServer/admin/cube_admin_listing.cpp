// The admin listings: every cube of the project a page at a time (after a
// validation pass against the metadata), one cube info, the instances of one
// cube, an owner's personal cubes, the general summary of the manager, and
// the cube source's listing of one cube filtered for the caller.
#include <algorithm>

#include "CubeServer/admin/cube_manager_caller_session.h"
#include "CubeServer/cube/cube_info_collection.h"
#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/general_cube_info.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/user_session.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/base/guid_text.h"
#include "platform/com/task_memory.h"
#include "platform/comshared/cache_user_struct.h"
#include "platform/comshared/condition.h"

namespace {

using ZrCOMShared::CLYRCubeInfos;
using CubeInfosObject = CComObject<CLYRCubeInfos>;

// Together with the definition mode, the user mode is one of the two values of the manager's
// localeMode_ for which GetCubeInfos asks whether a definition depends on the locale.
constexpr LONG kLocaleModeDefinition = 2;
constexpr LONG kLocaleModeUser = 3;

// A new empty collection, held by `out`.
HRESULT NewCollection(ZrCOM::ComPtr<ICLYRCubeInfos>& out) {
  // Every failure of Create, and a null object, becomes E_OUTOFMEMORY, so callers see one failure
  // code. Attach takes over the reference of the new object without adding one; an AddRef here
  // would leak it.
  CubeInfosObject* created = nullptr;
  if (FAILED(CLYRCubeInfos::Create(&created)) || created == nullptr) return E_OUTOFMEMORY;
  out = ZrCOM::ComPtr<ICLYRCubeInfos>::Attach(static_cast<ICLYRCubeInfos*>(created));
  return S_OK;
}

// The status filter of the full listing: foreign and sample cubes are left
// out unless the option asks for them.
ZrCOMShared::CCondition ListingCondition(LONG option) {
  // The unwanted kinds are joined into one bit mask that a single NotAny filter tests. With
  // neither option bit set the mask is kForeign | kSample, so a cube with either bit is left out;
  // with both option bits set the mask is 0 and no filter is inserted.
  int32_t leftOut = 0;
  if ((option & CubeListingOption::kWithForeignCubes) == 0) leftOut |= CubeInstStatus::kForeign;
  if ((option & CubeListingOption::kWithSampleCubes) == 0) leftOut |= CubeInstStatus::kSample;
  ZrCOMShared::CCondition condition;
  if (leftOut != 0) {
    ZrCOMShared::CFieldValue bits;
    bits.Set(LyrCubeInfoStatus, leftOut);
    condition.Insert(ZrCOMShared::CFieldFilter(LyrCubeInfoStatus, ZrCOMShared::LyrNotAny, std::move(bits)));
  }
  return condition;
}

// Whether an item's locale list (empty: any locale) holds the caller's.
HRESULT ServesLocale(ICLYRCubeInfo* item, LONG locale, bool* serves) {
  // The locale array belongs to this function once GetLocales succeeds and is freed with the COM
  // task allocator. The test count <= 0 comes first, so the search never touches the array of an
  // empty list. A list of two locales A and B serves a caller with B but not one with C.
  LONG count = 0;
  LONG* locales = nullptr;
  const HRESULT hr = item->GetLocales(&count, &locales);
  if (FAILED(hr)) return hr;
  *serves = count <= 0 || std::find(locales, locales + count, locale) != locales + count;
  CoTaskMemFree(locales);
  return S_OK;
}

// The item's database-connection pairs.
HRESULT ConnectionsOf(ICLYRCubeInfo* item, ZrCOMShared::CacheUserStruct* user) {
  // Pairs are made by position: connections[0] goes with logins[0], and so on. If either array is
  // null the loop does not run and the user gets an empty set. Both arrays are freed here whether
  // or not pairs were made.
  LONG count = 0;
  GUID* connections = nullptr;
  GUID* logins = nullptr;
  const HRESULT hr = item->GetDBConnectionIDs(&count, &connections, &logins);
  if (FAILED(hr)) return hr;
  ZrCOMShared::DBConnectionPairSet pairs;
  for (LONG at = 0; at < count && connections != nullptr && logins != nullptr; ++at) {
    pairs.emplace(connections[at], logins[at]);
  }
  CoTaskMemFree(connections);
  CoTaskMemFree(logins);
  user->set_DBConnectionID(std::move(pairs));
  return S_OK;
}

// The caller's session: a request context gives it, a session is itself.
ZrCOM::ComPtr<IUnknown> SessionOfCaller(IUnknown* caller) {
  // A context whose GetSession fails gives an empty pointer, not the context itself; GetCubeInfos
  // then answers E_NOINTERFACE. An object that is no context is handed back as given, and whether
  // it really is a session is tested there. GetCubeInfos calls this only with a non-null caller.
  ZrCOM::ComPtr<IUnknown> given(caller);
  ZrCOM::ComPtr<ICLYRProcessContext> context;
  if (SUCCEEDED(given.As(&context)) && context) {
    ZrCOM::ComPtr<IUnknown> session;
    if (SUCCEEDED(context->GetSession(session.Receive()))) return session;
    return {};
  }
  return given;
}

// Refreshes the item's use count (a cube instance reads it from its report
// instance) and appends it.
HRESULT AddRefreshed(ICLYRCubeInfos* collection, ICLYRCubeInfo* item) {
  // The value read is dropped: the call is made for its effect on the item. Its result is not
  // checked, so an item whose count could not be refreshed is still appended.
  LONG uses = 0;
  item->get_UseCount(&uses);
  return collection->Add(item, 0);
}

}  // namespace

HRESULT CLYRCubeManager::GetAllCubeInfos(LONG option, LONG first, LONG last, ICLYRCubeInfos** infos) {
  if (infos == nullptr) return E_POINTER;
  *infos = nullptr;
  // Created before the validation pass, so that running out of memory is reported before the pool
  // is worked on.
  ZrCOM::ComPtr<ICLYRCubeInfos> collection;
  if (const HRESULT hr = NewCollection(collection); FAILED(hr)) return hr;
  RequestRoad::Trace("Cube manager: Get all Cube Infos with option %1.", option);

  // Runs before the count is read, since validation may change what the pool holds. A failure ends
  // the listing; other success codes go on.
  if (const HRESULT hr = PoolOp(PoolOpCode::kValidateAll, true); FAILED(hr)) return hr;
  RequestBackup();

  LONG count = 0;
  {
    // The lock covers only the check and the count, and is released before the page is fetched.
    // The pool may therefore change between the two.
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    if (poolTable_) count = poolTable_->GetItemCount();
  }
  // The range is one-based and inclusive, and -1 means up to the end: with 25 cubes, 21 to -1
  // becomes 21 to 25. For an empty pool -1 becomes 0.
  if (last == -1) last = count;
  // Must stand before the range check: an empty pool asked for 1 to -1 has last 0, which would
  // fail there as last < first. Here it gives an empty collection and S_OK, whatever first is.
  if (last <= 0) {
    *infos = collection.Detach();
    return S_OK;
  }
  // The upper bound is the count of the whole pool, not of the cubes that pass the status filter.
  if (first < 1 || last < first || last > count) return E_INVALIDARG;

  std::vector<ZrBase::SmartPtrI<CubeInfo>> page;
  // Turns the one-based range into a zero-based offset and a length: 11 to 20 becomes offset 10,
  // length 10. The vector holds the entries, and so their instances, while the loop uses raw
  // pointers; entries without an instance are skipped.
  cubeNames_.GetPage(ListingCondition(option), first - 1, last - first + 1, page);
  for (const ZrBase::SmartPtrI<CubeInfo>& entry : page) {
    if (CLYRCubeInst* cube = entry->GetInstance()) AddRefreshed(collection.Get(), cube);
  }
  *infos = collection.Detach();
  CubeIndexCheck();
  return S_OK;
}

// The manager lock is held for the whole slot (504, then the pool bucket).
HRESULT CLYRCubeManager::GetCubeInfo(REFGUID cubeId, LONG /*unused*/, ICLYRCubeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ZrCOM::ObjectLockGuard hold(*this);
  if (!initialised_) return RequestRoad::Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);
  ZrBase::SmartPtrI<CubeInfo> entry;
  // Find hands over a reference, which AttachPtr adopts. A missing pool table leads to the same
  // answer as an unknown id.
  if (poolTable_) entry = ZrBase::AttachPtr(poolTable_->Find(cubeId));
  if (!entry) {
    RequestRoad::Trace("Get cube info failed - Cannot find cube info for cube inst %1 from pool.", cubeId);
    return RequestRoad::Raise(KPL_CUBEENTRY_NOT_FOUND, cubeId);
  }
  // The raw pointer lives through the entry, so the caller's reference is added before the entry
  // goes out of scope. An entry without an instance gives the same status code as a missing one;
  // only the trace text differs.
  CLYRCubeInst* const cube = entry->GetInstance();
  if (cube == nullptr) {
    RequestRoad::Trace("Get cube info failed for cube inst %1 from pool.", cubeId);
    return RequestRoad::Raise(KPL_CUBEENTRY_NOT_FOUND, cubeId);
  }
  *info = static_cast<ICLYRCubeInfo*>(cube);
  (*info)->AddRef();
  return S_OK;
}

// Whatever the walk over the instances gave, the collection is handed out.
HRESULT CLYRCubeManager::GetCubeInfosByCubeID(REFGUID definitionId, LONG /*unused*/, ICLYRCubeInfos** infos) {
  if (infos == nullptr) return E_POINTER;
  *infos = nullptr;
  ZrCOM::ComPtr<ICLYRCubeInfos> collection;
  if (const HRESULT hr = NewCollection(collection); FAILED(hr)) return hr;
  // A definition without instances, or a failed walk, therefore looks the same to the caller: S_OK
  // with what was collected so far, perhaps nothing.
  CubeOp(definitionId, CubeOpCode::kCollectInfos, collection.Get(), nullptr, nullptr);
  *infos = collection.Detach();
  return S_OK;
}

HRESULT CLYRCubeManager::GetCubeInfosByOwner(REFGUID ownerId, ICLYRCubeInfos** infos) {
  if (infos == nullptr) return E_POINTER;
  *infos = nullptr;
  ZrCOM::ComPtr<ICLYRCubeInfos> all;
  // Asks for the whole range, so the validation pass runs here too. Foreign cubes are included,
  // sample cubes are not. Any result other than S_OK is returned with the out value still null.
  if (const HRESULT hr = GetAllCubeInfos(CubeListingOption::kWithForeignCubes, 1, -1, all.Receive()); hr != S_OK) {
    return hr;
  }
  ZrCOM::ComPtr<ICLYRCubeInfos> owned;
  if (const HRESULT hr = NewCollection(owned); FAILED(hr)) return hr;
  LONG count = 0;
  if (const HRESULT hr = all->Count(&count); FAILED(hr)) return hr;
  // Collection items are numbered from 1. One item that cannot be read fails the whole call, so a
  // partial list is never handed out.
  for (LONG at = 1; at <= count; ++at) {
    ZrCOM::ComPtr<ICLYRCubeInfo> item;
    if (const HRESULT hr = all->Item(at, item.Receive()); FAILED(hr)) return hr;
    GUID owner{};
    LONG status = 0;
    if (const HRESULT hr = item->GetOwnerID(&owner); FAILED(hr)) return hr;
    if (const HRESULT hr = item->get_Status(&status); FAILED(hr)) return hr;
    // Ownership alone is not enough: the status must carry the definition flag as well. The item
    // is added directly because GetAllCubeInfos has already refreshed its use count.
    if (owner == ownerId && (static_cast<uint32_t>(status) & CubeInstStatus::kDefinitionFlag100) != 0) {
      owned->Add(item.Get(), 0);
    }
  }
  *infos = owned.Detach();
  return S_OK;
}

// The manager lock is held until the summary is complete, so that its six
// values are of one moment.
HRESULT CLYRCubeManager::GetGeneralCubeInfo(ICLYRGeneralCubeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  CComObject<ZrCOMShared::CLYRGeneralCubeInfo>* created = nullptr;
  if (FAILED(ZrCOMShared::CLYRGeneralCubeInfo::Create(&created)) || created == nullptr) return E_OUTOFMEMORY;
  auto general = ZrCOM::ComPtr<ICLYRGeneralCubeInfo>::Attach(static_cast<ICLYRGeneralCubeInfo*>(created));
  ZrCOMShared::CLYRGeneralCubeInfoBase& setters = *created;

  // Taken after the object is created, so the allocation does not lengthen the time under the
  // lock. On an early return the smart pointer releases the unfinished summary.
  ZrCOM::ObjectLockGuard hold(*this);
  if (!initialised_) return RequestRoad::Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);
  setters.SetMaxCubeCount(maxCubeCount_.load());
  // The largest 64-bit value stands for no limit and is shown as -1. Other limits are turned from
  // kilobytes into whole megabytes, rounded down: 3145728 KB gives 3072.
  const bool unlimited = maxCubeMemoryKB_ == std::numeric_limits<int64_t>::max();
  setters.SetMaxCubeMemory(unlimited ? -1 : static_cast<LONG>(maxCubeMemoryKB_ / 1024));
  ZrCOM::Bstr directory(cubeDirectory_);
  if (const HRESULT hr = setters.SetCubeDirectory(directory.Get()); FAILED(hr)) return hr;
  setters.SetCubeCount(poolTable_ ? poolTable_->GetItemCount() : 0);
  setters.SetCubeMemoryUsage(static_cast<LONG>(memoryUsageKB_ / 1024));
  setters.SetBucketExponent(bucketExponent_);
  *info = general.Detach();
  return S_OK;
}

HRESULT CLYRCubeManager::GetGeneralCubeInfo(IUnknown** generalCubeInfo) {
  if (generalCubeInfo == nullptr) return E_POINTER;
  *generalCubeInfo = nullptr;
  ZrCOM::ComPtr<ILYRGeneralCubeInfo> general;
  const HRESULT hr = GetGeneralCubeInfo(general.Receive());
  // Detach passes the one reference on to the caller, so no AddRef is needed.
  if (hr == S_OK && general) *generalCubeInfo = static_cast<IUnknown*>(general.Detach());
  return hr;
}

HRESULT CLYRCubeManager::GetCubeInfos(BSTR cubeId, IUnknown* caller, ILYRCubeInfos** infos) {
  if (infos == nullptr) return E_POINTER;
  *infos = nullptr;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  GUID projectId{};
  LONG localeMode = 0;
  {
    // Copies what the rest needs and lets go of the lock, so the host calls below run without it.
    // A manager that is not initialised is reported before a bad id.
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    objectSource = objectSource_;
    projectId = projectId_;
    localeMode = localeMode_;
  }
  GUID definitionId{};
  if (cubeId == nullptr || !ZrBase::String2Guid(cubeId, definitionId)) return E_INVALIDARG;

  ZrCOM::ComPtr<ILYRCubeInfos> everyInstance;
  // The id text is parsed again inside this call; the GUID parsed above serves the definition
  // look-ups further down.
  if (const HRESULT hr = GetCubeInfosByCubeID(cubeId, CubeAdminScope::kInstance, everyInstance.Receive());
      FAILED(hr)) {
    return hr;
  }
  ZrCOM::ComPtr<ICLYRCubeInfos> found;
  LONG count = 0;
  if (everyInstance) {
    everyInstance.As(&found);
    if (found) found->Count(&count);
  }
  // Without a caller there is nothing to filter by, so every instance is handed out. An empty
  // result also returns here, before a session is asked for.
  if (caller == nullptr || !found || count == 0) {
    *infos = everyInstance.Detach();
    return S_OK;
  }

  // The caller's locale and database connections.
  const ZrCOM::ComPtr<IUnknown> session = SessionOfCaller(caller);
  ZrCOM::ComPtr<ICLYRUserSession> userSession;
  if (session) session.As(&userSession);
  if (!userSession) return E_NOINTERFACE;
  LONG locale = 0;
  if (const HRESULT hr = userSession->GetProjectLocale(projectId, UserSessionValue::kLocaleKindListing, &locale);
      FAILED(hr)) {
    return hr;
  }
  // The mode is tested first, so the definition is looked up only in the two modes where the
  // answer matters.
  const bool localeDependent = (localeMode == kLocaleModeDefinition || localeMode == kLocaleModeUser) &&
                               IsDefinitionLocaleDependentById(objectSource.Get(), definitionId, localeMode);
  const bool flag100 = DefinitionHasFlag100ById(objectSource.Get(), definitionId);
  ZrCOMShared::CacheUserStruct callerUser;
  if (const HRESULT hr = hFillUserDBConnections(nullptr, session.Get(), &callerUser, localeDependent, flag100);
      FAILED(hr)) {
    return hr;
  }

  ZrCOM::ComPtr<ICLYRCubeInfos> served;
  if (const HRESULT hr = NewCollection(served); FAILED(hr)) return hr;
  // An instance is listed only if it passes both tests. The locale is tested first, which spares
  // fetching the connections of an instance that is left out anyway. A read error ends the call
  // with the out value null.
  for (LONG at = 1; at <= count; ++at) {
    ZrCOM::ComPtr<ICLYRCubeInfo> item;
    if (const HRESULT hr = found->Item(at, item.Receive()); FAILED(hr)) return hr;
    bool servesLocale = false;
    if (const HRESULT hr = ServesLocale(item.Get(), locale, &servesLocale); FAILED(hr)) return hr;
    if (!servesLocale) continue;
    ZrCOMShared::CacheUserStruct itemUser;
    if (const HRESULT hr = ConnectionsOf(item.Get(), &itemUser); FAILED(hr)) return hr;
    if (itemUser.Match(callerUser)) AddRefreshed(served.Get(), item.Get());
  }
  ZrCOM::ComPtr<ILYRCubeInfos> automation;
  served.As(&automation);
  *infos = automation.Detach();
  return S_OK;
}
