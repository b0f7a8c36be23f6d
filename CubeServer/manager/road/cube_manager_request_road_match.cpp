// Matching a report instance against the look-up table: the walk through the
// three key levels under the look-up bucket lock, the retrieval of the cube
// found, the search of the other nodes, and the "not published" answer.
#include <vector>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_locale_names.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "platform/base/guid_text.h"

namespace RequestRoad {

ManagerView ManagerFields::Read(CLYRCubeManager& manager) {
  ManagerView view;
  if (const ZrSynch::ReadGate::Pass pass = (manager.*(&ManagerFields::roadGate_)).Enter()) {
    Copy(manager, view);
    return view;
  }
  ZrCOM::ObjectLockGuard hold(manager);
  Copy(manager, view);
  return view;
}

void ManagerFields::Copy(CLYRCubeManager& manager, ManagerView& view) {
  view.initialised = manager.*(&ManagerFields::initialised_);
  view.pin = (manager.*(&ManagerFields::roadPins_)).PinUnderLock();
  if (!view.pin) {
    view.held.lookup = manager.*(&ManagerFields::lookupTable_);
    view.held.pool = manager.*(&ManagerFields::poolTable_);
    view.held.clusterService = manager.*(&ManagerFields::clusterService_);
    view.held.objectSource = manager.*(&ManagerFields::objectSource_);
  }
  view.lookup = (manager.*(&ManagerFields::lookupTable_)).Get();
  view.pool = (manager.*(&ManagerFields::poolTable_)).Get();
  view.clusterService = (manager.*(&ManagerFields::clusterService_)).Get();
  view.objectSource = (manager.*(&ManagerFields::objectSource_)).Get();
  view.optionWord = manager.*(&ManagerFields::optionWord_);
  view.projectId = manager.*(&ManagerFields::projectId_);
  view.localeMode = manager.*(&ManagerFields::localeMode_);
  view.connectionReferenceId = manager.*(&ManagerFields::connectionReferenceId_);
  const GUID* connections = (manager.*(&ManagerFields::projectConnectionIds_)).get();
  const int32_t connectionCount = manager.*(&ManagerFields::projectConnectionCount_);
  if ((view.optionWord & kConnectionAwareMatching) != 0 && connections != nullptr && connectionCount > 0) {
    view.projectConnections.assign(connections, connections + connectionCount);
  }
  view.retrieve = manager.hCopyRetrieveSettings(static_cast<bool>(view.pin));
}

bool ManagerFields::ReadFlagged(CLYRCubeManager& manager, const GUID& definitionId, bool* initialised) {
  ZrCOM::ObjectLockGuard hold(manager);
  *initialised = manager.*(&ManagerFields::initialised_);
  const auto& flagged = manager.*(&ManagerFields::flaggedDefinitions_);
  return *initialised && flagged.count(definitionId) != 0;
}

}  // namespace RequestRoad

namespace {

using namespace RequestRoad;

// Search modes of the other nodes' tables.
constexpr LONG kRemoteAny = 0;
constexpr LONG kRemoteDocumentDataSet = 1;
constexpr LONG kRemoteExact = 2;
constexpr LONG kRemoteRefresh = 3;

bool IsMemoryRefusal(HRESULT hr) {
  return hr == KPL_CUBE_EXCEED_MAX_MEMORY_USAGE || hr == KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE;
}

// Locale ids are matched one by one for views, default requests and
// document data sets; the other requests need the same set.
bool MatchesById(const Request& request) {
  return request.IsView() || request.executionType == RIValue::kExecutionDefault || request.docDS;
}

void TraceLookingFor(const Request& request) {
  const auto ri = InstanceText(request.instance);
  if (request.IsCubeReport()) {
    if (request.docDS) {
      Trace("Cube Manager: looking for matching cube instance for Cube RI as DocDS %1", ri);
    } else {
      Trace("Cube Manager: looking for matching cube instance for republish Cube RI %1", ri);
    }
  } else if (request.IsView()) {
    Trace("Cube Manager: looking for matching cube instance for View RI %1", ri);
  } else if (request.IsRefresh()) {
    Trace("Cube Manager: looking for matching cube instance for IncrementalRefresh RI %1", ri);
  }
}

// The level-1 entry of `entries` that admits the request first, in key
// order, or the end.
template <class Map>
auto FirstAdmitting(Map& entries, const Request& request) {
  const std::set<int32_t>& ids = request.level1.GetIds();
  const int32_t firstId = ids.empty() ? 0 : *ids.begin();
  const ZrCOMShared::CacheUserStruct& user = request.level1.GetUser();
  const bool byId = MatchesById(request);
  auto at = entries.begin();
  while (at != entries.end() && !(byId ? at->first.MatchId(firstId, user) : at->first.MatchExact(ids, user))) ++at;
  return at;
}

// The walk of every level-2 entry without the bucket lock, under a reader
// slot of the look-up bucket, when it changes nothing: true with the match
// (or none) when every admitting level-1 entry it met names a pooled cube.
// False when the bucket was held for writing or an entry named a cube that
// left the pool; the locked walk then erases that entry.
bool WalkLookupShared(CubeLookupTable& lookup, CubePoolTable& pool, const Request& request,
                      ZrBase::SmartPtrI<CubeInfo>& found, GUID* cubeId) {
  bool stale = false;
  const bool read = lookup.ReadItemShared(request.definitionId, [&](const CubeLKUPItem* item) {
    if (item == nullptr) return;
    for (const auto& [key, level1Item] : item->Entries()) {
      if (!level1Item) continue;
      const auto at = FirstAdmitting(level1Item->Entries(), request);
      if (at == level1Item->Entries().end()) continue;
      if (CubeInfo* pooled = pool.Find(at->second)) {
        found.Attach(pooled);
        *cubeId = at->second;
      } else {
        stale = true;
      }
      return;
    }
  });
  return read && !stale;
}

// The walk under the look-up bucket lock. In each level-2 entry the first
// level-1 entry that admits the request is taken; when its cube left the
// pool the entry is erased and the walk goes on with the next level-2 entry.
// Only a document data set of a flagged definition looks at its own prompt
// answers alone. The item is read under the lock, so a purge that removed it
// since is seen. A walk of every entry first reads without the lock, and
// takes it only to erase.
ZrBase::SmartPtrI<CubeInfo> WalkLookup(CubeLookupTable& lookup, CubePoolTable& pool, const Request& request,
                                       bool exactLevel2, GUID* cubeId) {
  ZrBase::SmartPtrI<CubeInfo> found;
  if (!exactLevel2 && WalkLookupShared(lookup, pool, request, found, cubeId)) return found;

  auto bucket = lookup.LockBucketOf(request.definitionId);
  if (!bucket) return found;
  CubeLKUPItem* item = bucket.Get(request.definitionId);
  if (item == nullptr) return found;

  auto tryLevel2 = [&](CubeLKUPL1Item* level1Item) {
    if (level1Item == nullptr) return false;
    CubeLKUPL1Item::Map& entries = level1Item->Entries();
    const auto at = FirstAdmitting(entries, request);
    if (at == entries.end()) return false;
    if (CubeInfo* pooled = pool.Find(at->second)) {
      found.Attach(pooled);
      *cubeId = at->second;
      return true;
    }
    entries.erase(at);
    bucket.MarkDirty();
    return false;
  };

  CubeLKUPItem::Map& level2Entries = item->Entries();
  if (exactLevel2) {
    const auto at = level2Entries.find(request.level2);
    if (at != level2Entries.end()) tryLevel2(at->second.Get());
  } else {
    for (auto& [key, level1Item] : level2Entries) {
      if (tryLevel2(level1Item.Get())) break;
    }
  }
  return found;
}

// The report's name as the object source gives it, or the definition id as
// GUID text when it has none.
std::u16string ReportNameOf(ICLYRObjectSource* objectSource, const GUID& definitionId) {
  std::u16string name;
  ZrCOM::ComPtr<IUnknown> object;
  ZrCOM::ComPtr<ICLYRObjectInfo> info;
  ZrCOM::Bstr text;
  if (objectSource != nullptr &&
      SUCCEEDED(objectSource->LoadObject(definitionId, ObjectType::kReportDefinition, 2, nullptr, 0, 0,
                                         object.Receive())) &&
      object && SUCCEEDED(object.As(&info)) && info && SUCCEEDED(info->GetObjectName(text.Receive()))) {
    name = text.ToU16String();
  }
  return name.empty() ? ZrBase::Guid2String(definitionId) : name;
}

HRESULT RaiseNotPublished(const ManagerView& view, const Request& request) {
  const LONG displayLocale = DisplayLocaleOf(request.instance, view.projectId);
  std::u16string locales;
  for (const int32_t locale : request.level1.GetIds()) {
    if (!locales.empty()) locales += u" ,";
    locales += CubeLocaleNames::GetLocaleString(locale, displayLocale);
  }
  if (locales.empty()) locales = u"Neutral";
  const std::u16string name = ReportNameOf(view.objectSource, request.definitionId);
  return Raise(KPL_CUBE_NOT_PUBLISHED, std::u16string_view(name), std::u16string_view(locales));
}

// What the request is, its keys, and the early answer of a connection-aware
// republish of status class 2 (`done` is set when the result is the answer).
HRESULT ReadRequest(CLYRCubeManager& manager, const ManagerView& view, Request& request, bool& done) {
  ICLYRReportInstance* instance = request.instance;
  if (const HRESULT hr = instance->GetExecutionType(&request.executionType); FAILED(hr)) return hr;
  if (const HRESULT hr = instance->GetCubeOptionFlags(&request.cubeOptions); FAILED(hr)) return hr;
  if (const HRESULT hr = instance->GetCubeStatusCode(&request.cubeStatus); FAILED(hr)) return hr;
  if (FAILED(instance->GetReportFlags(&request.reportFlags))) request.reportFlags = 0;
  request.docDS = request.IsCubeReport() && (request.reportFlags & RIValue::kFlagDocumentDataSet) != 0;
  request.recordStatistics = !request.IsRefresh() && !request.StatusClass2();
  TraceLookingFor(request);

  if (request.IsCubeReport()) {
    if (const HRESULT hr = MakeLevel2Key(instance, request.level2); FAILED(hr)) return hr;
    if (request.StatusClass2() && !request.docDS && (view.optionWord & kConnectionAwareMatching) != 0) {
      if ((request.cubeOptions & kOwnConnectionList) == 0) {
        done = true;
        return instance->AddToCounter(kCounterConnectionMatching, 1);
      }
      if (const HRESULT hr = instance->AddToCounter(kCounterConnectionMatching, 2); FAILED(hr)) return hr;
    }
  }

  std::set<LONG> localeIds;
  if (MatchesById(request)) {
    LONG locale = 0;
    if (const HRESULT hr = instance->GetLocaleId(&locale); FAILED(hr)) return hr;
    localeIds.insert(locale);
  } else {
    bool dependent = false;
    if (const HRESULT hr = manager.CollectLocaleIds(instance, &localeIds, &dependent); FAILED(hr)) return hr;
  }
  const std::vector<int32_t> ids(localeIds.begin(), localeIds.end());
  request.level1.SetIds(static_cast<uint32_t>(ids.size()), ids.data());
  ZrCOMShared::CacheUserStruct user;
  if (const HRESULT hr = FillUserConnections(view, instance, nullptr, &user, false); FAILED(hr)) return hr;
  request.level1.SetUser(std::move(user));
  return S_OK;
}

LONG RemoteModeOf(const Request& request) {
  if (request.docDS) return kRemoteDocumentDataSet;
  if (request.IsRefresh()) return kRemoteRefresh;
  if (request.IsCubeReport() && request.StatusClass2()) return kRemoteExact;
  return kRemoteAny;
}

}  // namespace

namespace RequestRoad {

HRESULT FindMatchingCubeInst(CLYRCubeManager& manager, ICLYRReportInstance* instance, const GUID& definitionId,
                             LONG statisticsCode) {
  if (instance == nullptr) return E_INVALIDARG;
  const ManagerView view = ManagerFields::Read(manager);
  if (!view.initialised) return Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);

  GUID linkedId{};
  if (const HRESULT hr = instance->GetLinkedCubeInstanceId(&linkedId); FAILED(hr)) return hr;
  if (linkedId != GUID_NULL) {
    const HRESULT hr = manager.LinkByInstanceId(instance, statisticsCode);
    if (hr != KPL_CUBEENTRY_NOT_FOUND) return hr;
  }

  Request request;
  request.instance = instance;
  request.definitionId = definitionId;
  bool done = false;
  if (const HRESULT hr = ReadRequest(manager, view, request, done); FAILED(hr) || done) return hr;

  // Only a document data set's walk depends on the flagged definitions.
  bool flagged = false;
  if (request.docDS) {
    bool initialised = false;
    flagged = ManagerFields::ReadFlagged(manager, definitionId, &initialised);
    if (!initialised) return Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);
  }

  Match match;
  HRESULT lastFailure = KPL_CUBEENTRY_NOT_FOUND;
  bool found = false;
  if (view.lookup && view.pool) {
    match.poolEntry = WalkLookup(*view.lookup, *view.pool, request, flagged, &match.cubeId);
  }
  if (match.poolEntry && match.poolEntry->GetInstance() != nullptr) {
    GUID version{};
    lastFailure =
        manager.RetrieveCubeInst(view.retrieve, view.objectSource, match.poolEntry->GetInstance(), &version,
                                 match.cubeReport.Receive(), request.recordStatistics, 0, statisticsCode);
    found = SUCCEEDED(lastFailure);
    if (found) {
      Trace("Cube Manager: cube instance of ID %1 (version %2) is found for RI %3", match.cubeId, version,
            InstanceText(instance));
    }
  }
  if (!found) {
    match.poolEntry = nullptr;
    match.cubeReport = nullptr;
    if (view.clusterService && !IsMemoryRefusal(lastFailure)) {
      lastFailure = manager.hFindRemoteCubeInst(RemoteModeOf(request), definitionId, &request.level2, request.level1,
                                                &match.dataVersionId, &match.cubeId, match.cubeReport.Receive(),
                                                request.recordStatistics);
      found = lastFailure == S_OK;
      if (found) {
        match.remote = true;
        Trace("Cube Manager: remote cube instance of ID %1 (version %2) is found for View RI %3", match.cubeId,
              match.dataVersionId, InstanceText(instance));
      }
    }
  }

  if (!found) {
    if (request.IsCubeReport() && request.StatusClass2()) return S_OK;
    Trace("Cube Manager: no matching cube instance is found for View RI %1", InstanceText(instance));
    if (IsMemoryRefusal(lastFailure) || lastFailure == KPL_CUBE_OFFLINE || lastFailure == KPL_CUBE_EXECUTING) {
      return lastFailure;
    }
    return RaiseNotPublished(view, request);
  }

  if (!match.cubeReport) {
    Error("Cube Manager: Cube instance of ID %1 is found for RI %2, but is retrieved as null", match.cubeId,
          InstanceText(instance));
    return E_UNEXPECTED;
  }
  ReportUseGuard use(match.cubeReport.Get());
  return LinkMatchedCube(manager, request, match);
}

}  // namespace RequestRoad
