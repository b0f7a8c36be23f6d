// The look-up keys of a report instance: its definition id (level 0), its
// prompt answers (level 2) and, at level 1, the locale ids its cube depends
// on with the user's database-connection record.
#include <algorithm>
#include <vector>

#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/user_session.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"

namespace {

using namespace RequestRoad;

// The connection factory's login of a user for one database connection:
// S_OK with the login, S_FALSE when the user has none. The connection
// reference, project, mode-3 value and object source are what the factory
// is given to find the login; the user runtime answers it here.
HRESULT GetConnectionLoginId(ICLYRUserSession* userRuntime, const GUID& /*connectionReferenceId*/,
                             const GUID& /*projectId*/, const GUID& connectionId, const GUID& /*userId*/,
                             LONG /*mode3Value*/, ICLYRObjectSource* /*objectSource*/, GUID* loginId) {
  *loginId = GUID_NULL;
  return userRuntime->GetConnectionLogin(connectionId, loginId);
}

// The instance's own connection ids (index from 1).
HRESULT OwnConnections(ICLYRReportInstance* instance, std::vector<GUID>& ids) {
  LONG count = 0;
  if (const HRESULT hr = instance->GetConnectionIdCount(&count); FAILED(hr)) return hr;
  for (LONG index = 1; index <= count; ++index) {
    GUID id{};
    if (const HRESULT hr = instance->GetConnectionId(index, &id); FAILED(hr)) return hr;
    ids.push_back(id);
  }
  return S_OK;
}

}  // namespace

namespace RequestRoad {

// The instance's own session takes precedence: `given` counts only when `instance` is null. A host
// call that succeeds but hands back no object, or an object without the session interface, ends in
// E_FAIL, so on S_OK callers can use `session` without a null check.
HRESULT UserSessionOf(ICLYRReportInstance* instance, IUnknown* given, ZrCOM::ComPtr<ICLYRUserSession>& session) {
  ZrCOM::ComPtr<IUnknown> object(given);
  if (instance != nullptr) {
    if (const HRESULT hr = instance->GetUserSession(object.Receive()); FAILED(hr)) return hr;
  }
  if (!object) return E_FAIL;
  if (FAILED(object.As(&session)) || !session) return E_FAIL;
  return S_OK;
}

// An instance with no prompt answers, or with a count of zero, returns S_OK and leaves `key` as
// the caller passed it. Callers should therefore pass a fresh key, since an old one would keep its
// earlier answers.
HRESULT MakeLevel2Key(ICLYRReportInstance* instance, CLYRReportCacheL2MapKey& key) {
  ZrCOM::ComPtr<ICLYRPromptAnswers> answers;
  if (const HRESULT hr = instance->GetPromptAnswers(answers.Receive()); FAILED(hr)) return hr;
  if (!answers) return S_OK;
  LONG count = 0;
  if (const HRESULT hr = answers->GetAnswerCount(&count); FAILED(hr)) return hr;
  if (count <= 0) return S_OK;
  return key.SetFromPromptAnswers(answers.Get(), -3, nullptr, true);
}

// Error messages use this locale to name other locales, so a failure turns into 0 rather than an
// HRESULT and can't hide the error being raised. It reads the retrieval locale, while the look-up
// keys use the listing locale.
LONG DisplayLocaleOf(ICLYRReportInstance* instance, const GUID& projectId) {
  ZrCOM::ComPtr<ICLYRUserSession> session;
  LONG locale = 0;
  if (FAILED(UserSessionOf(instance, nullptr, session)) ||
      FAILED(session->GetProjectLocale(projectId, UserSessionValue::kLocaleKindRetrieval, &locale))) {
    return 0;
  }
  return locale;
}

}  // namespace RequestRoad

// The outputs are filled in the order definition id, level 2, level 1. A failure returns at once
// and leaves the later ones untouched, so none of them should be used unless the call succeeds.
HRESULT CLYRCubeManager::BuildLookupKeys(ICLYRReportInstance* instance, GUID* definitionId,
                                         CLYRReportCacheL2MapKey* level2, CubeLKUPL1Key* level1) {
  if (instance == nullptr || definitionId == nullptr || level2 == nullptr || level1 == nullptr) return E_INVALIDARG;
  GUID versionId{};
  if (const HRESULT hr = GetDefinitionIds(instance, definitionId, &versionId); FAILED(hr)) return hr;
  if (const HRESULT hr = MakeLevel2Key(instance, *level2); FAILED(hr)) return hr;

  std::set<LONG> localeIds;
  bool dependent = false;
  if (const HRESULT hr = CollectLocaleIds(instance, &localeIds, &dependent); FAILED(hr)) return hr;
  // The set yields ascending ids without repeats, and the vector gives SetIds the contiguous array
  // it takes: inserting 1033, 1031 and 1033 again passes a size of 2 with 1031, 1033. A definition
  // that isn't locale dependent passes a size of 0.
  const std::vector<int32_t> ids(localeIds.begin(), localeIds.end());
  level1->SetIds(static_cast<uint32_t>(ids.size()), ids.data());

  ZrCOMShared::CacheUserStruct user;
  if (const HRESULT hr = hFillUserDBConnections(instance, nullptr, &user, 0, false); FAILED(hr)) return hr;
  level1->SetUser(std::move(user));
  return S_OK;
}

// Ids are added to `localeIds` without clearing it, so the caller supplies an empty set. S_OK with
// nothing added is a normal answer, meaning that the key carries no locale.
HRESULT CLYRCubeManager::CollectLocaleIds(ICLYRReportInstance* instance, std::set<LONG>* localeIds,
                                          bool* localeDependent) {
  if (instance == nullptr || localeIds == nullptr) return E_INVALIDARG;
  if (localeDependent != nullptr) *localeDependent = false;
  LONG mode = 0;
  GUID projectId{};
  {
    // Both fields are copied under one hold so that they belong together, and the lock is released
    // before the calls into the host objects below.
    ZrCOM::ObjectLockGuard hold(*this);
    mode = localeMode_;
    projectId = projectId_;
  }

  LONG type = RIValue::kExecutionDefault;
  if (const HRESULT hr = instance->GetExecutionType(&type); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = instance->GetReportDefinition(definition.Receive()); FAILED(hr)) return hr;
  // An incremental refresh is judged by its base definition when it has one, so the flag test, the
  // dependency test and the collected locales below all refer to the base.
  if (definition && type == RIValue::kExecutionIncrementalRefresh) {
    ZrCOM::ComPtr<ICLYRReportDefinition> base;
    if (const HRESULT hr = definition->GetBaseDefinition(base.Receive()); FAILED(hr)) return hr;
    if (base) definition = base;
  }
  if (!definition || DefinitionHasFlag100(definition.Get())) return S_OK;
  if (mode != kLocaleModeDefinition && mode != kLocaleModeUser) return S_OK;

  const bool dependent = IsDefinitionLocaleDependent(definition.Get(), mode);
  if (localeDependent != nullptr) *localeDependent = dependent;
  if (!dependent) return S_OK;
  if (mode == kLocaleModeDefinition) {
    std::set<int32_t> locales;
    // The result is returned only after the insert, so locales gathered before a failure still
    // reach the caller's set.
    const HRESULT hr = CollectDefinitionLocales(instance, definition.Get(), locales);
    localeIds->insert(locales.begin(), locales.end());
    return hr;
  }
  // User mode contributes exactly one id, the session's listing locale for the project, whatever
  // locales the definition itself has.
  ZrCOM::ComPtr<ICLYRUserSession> session;
  if (const HRESULT hr = UserSessionOf(instance, nullptr, session); FAILED(hr)) return hr;
  LONG locale = 0;
  if (const HRESULT hr = session->GetProjectLocale(projectId, UserSessionValue::kLocaleKindListing, &locale);
      FAILED(hr)) {
    return hr;
  }
  localeIds->insert(locale);
  return S_OK;
}

// Reads a new snapshot of the manager's settings on each call; code that already holds a
// ManagerView calls RequestRoad::FillUserConnections directly.
HRESULT CLYRCubeManager::hFillUserDBConnections(ICLYRReportInstance* instance, IUnknown* session,
                                                ZrCOMShared::CacheUserStruct* user, LONG /*unused*/, bool flag) {
  if (user == nullptr) return E_POINTER;
  return RequestRoad::FillUserConnections(RequestRoad::ManagerFields::Read(*this), instance, session, user, flag);
}

namespace RequestRoad {

// `instance` may be null: the user then comes from `session` and the connections are the
// project's.
HRESULT FillUserConnections(const ManagerView& settings, ICLYRReportInstance* instance, IUnknown* session,
                            ZrCOMShared::CacheUserStruct* user, bool flag) {
  if (user == nullptr) return E_POINTER;
  if (!settings.initialised) return KPL_CUBEMANANGER_NOT_INITIALIZED;
  // Emptied before anything can fail, so an early return never leaves pairs from a previous use in
  // the record. Without connection-aware matching, the empty set is the final answer.
  user->set_DBConnectionID(ZrCOMShared::DBConnectionPairSet{});
  if ((settings.optionWord & kConnectionAwareMatching) == 0) return S_OK;

  ZrCOM::ComPtr<ICLYRUserSession> userRuntime;
  if (const HRESULT hr = UserSessionOf(instance, session, userRuntime); FAILED(hr)) return hr;
  GUID userId{};
  if (const HRESULT hr = userRuntime->GetUserId(&userId); FAILED(hr)) return hr;
  LONG mode3Value = 0;
  if (settings.localeMode == kLocaleModeUser) {
    const HRESULT hr =
        userRuntime->GetProjectLocale(settings.projectId, UserSessionValue::kLocaleKindListing, &mode3Value);
    if (FAILED(hr)) return hr;
  }
  const bool flag100 = instance != nullptr && ReportInstanceDefinitionHasFlag100(instance);
  if (flag100 || (instance == nullptr && flag)) mode3Value = 0;

  // The project's list is the default. ManagerFields::Copy fills it under the same option bit that
  // was tested above.
  std::vector<GUID> connections = settings.projectConnections;
  if (instance != nullptr) {
    LONG type = RIValue::kExecutionDefault;
    if (const HRESULT hr = instance->GetExecutionType(&type); FAILED(hr)) return hr;
    // Stays 0 for anything but a cube report, so other execution types always keep the project's
    // list.
    LONG options = 0;
    if (type == RIValue::kExecutionCubeReport) {
      if (const HRESULT hr = instance->GetCubeOptionFlags(&options); FAILED(hr)) return hr;
    }
    if ((options & kOwnConnectionList) != 0) {
      std::vector<GUID> own;
      if (const HRESULT hr = OwnConnections(instance, own); FAILED(hr)) return hr;
      // With project connections {A, B, C} and own connections {B, D}, a flag-100 definition keeps
      // {B}; without the flag, {B, D} stays.
      if (flag100) {
        std::erase_if(own, [&](const GUID& id) {
          return std::find(settings.projectConnections.begin(), settings.projectConnections.end(), id) ==
                 settings.projectConnections.end();
        });
      }
      // The own list replaces the project's and isn't merged with it; an empty own list therefore
      // gives no pairs at all.
      connections = std::move(own);
    }
  }

  ZrCOMShared::DBConnectionPairSet pairs;
  for (const GUID& connectionId : connections) {
    GUID loginId{};
    // Compared with S_OK because SUCCEEDED would also accept S_FALSE and record a null login for a
    // user who has none. A failed look-up likewise drops just that connection: if B has no login,
    // {A, B, C} gives pairs for A and C.
    if (GetConnectionLoginId(userRuntime.Get(), settings.connectionReferenceId, settings.projectId, connectionId,
                             userId, mode3Value, settings.objectSource, &loginId) == S_OK) {
      pairs.emplace(connectionId, loginId);
    }
  }
  user->set_DBConnectionID(std::move(pairs));
  return S_OK;
}

}  // namespace RequestRoad
