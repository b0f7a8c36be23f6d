/*
 * Answers questions about a cube's report definition: its ids, name, locales, locale dependence,
 * one flag and a tuning setting. A definition is reached from a report instance, by loading it by
 * id through the object source, or is passed in by the caller; its object info then leads to ids,
 * names and property sets. The functions returning bool turn a failed host call into false, while
 * those returning HRESULT hand the code back. Nothing is kept between calls, and host objects are
 * held in ComPtr so that early returns release them.
 */
#include "CubeServer/cube/report_definition_utils.h"

#include <optional>

#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/include/host/locale_list.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_object.h"
#include "CubeServer/include/host/property_sets.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/com/variant.h"
#include "platform/comshared/cache_user_struct.h"
#include "platform/comshared/property_set_ids.h"

namespace {

using ZrCOM::ComPtr;

// Load flags and the type of a report definition in the object source.
constexpr LONG kLoadForTests = 3;
constexpr LONG kLoadForTuning = 0x20;
// The preset locale id of an entry that leaves it untouched.
constexpr LONG kLocalePreset = 127;

// The definition object of a report instance (operation 70), queried for the
// report-definition interface. Null with S_OK when the object lacks it.
HRESULT DefinitionOf(ICLYRReportInstance* reportInstance, ComPtr<ICLYRReportDefinition>& definition) {
  ComPtr<IUnknown> object;
  // Any code but S_OK ends here, including success codes such as S_FALSE, so a caller testing only
  // FAILED can still meet a null `definition`.
  if (const HRESULT hr = reportInstance->GetDefinitionObject(object.Receive()); hr != S_OK) return hr;
  if (!object) return kReportDefinitionMissing;
  return object->QueryInterface(IID_OF<ICLYRReportDefinition>(), reinterpret_cast<void**>(definition.Receive()));
}

// The definition loaded by id (type 3) through the object source; null when
// it cannot be loaded or is no definition.
ComPtr<ICLYRReportDefinition> LoadDefinition(ICLYRObjectSource* objectSource, const GUID& definitionId) {
  ComPtr<ICLYRReportDefinition> definition;
  if (objectSource == nullptr) return definition;
  ComPtr<IUnknown> object;
  // A failed load and a missing object are treated alike: the caller sees only a null pointer, and
  // the host's code is dropped.
  if (FAILED(objectSource->LoadObject(definitionId, ObjectType::kReportDefinition, kLoadForTests, nullptr, 0, 0,
                                      object.Receive())) ||
      !object) {
    return definition;
  }
  static_cast<void>(object.As(&definition));
  return definition;
}


// The name of the first or second object of a two-object report: the
// object (operation 72 or 71), its interface, its named object (operation 4),
// then its name.
template <class PartInterface, class GetPart>
HRESULT PartNameOf(GetPart getPart, LONG locale, std::optional<std::u16string>& name) {
  // An empty `name` with S_OK means the part has no name to give, because the interface or the
  // named object is missing. Any other code comes from a host call. TwoObjectReportName relies on
  // this difference.
  name.reset();
  ComPtr<IUnknown> object;
  if (const HRESULT hr = getPart(object.Receive()); hr != S_OK) return hr;
  ComPtr<PartInterface> part;
  if (!object || FAILED(object.As(&part))) return S_OK;
  ComPtr<ICLYRObjectInfo> named;
  if (const HRESULT hr = part->GetNamedObject(named.Receive()); hr != S_OK) return hr;
  if (!named) return S_OK;
  return NameOf(named.Get(), locale, name);
}

HRESULT OneObjectReportName(ICLYRReportInstance* reportInstance, LONG locale, std::optional<std::u16string>& name) {
  ComPtr<IUnknown> object;
  // Unlike GetDefinitionIds, a missing definition object is no error here: the result is S_OK with
  // `name` left as it was.
  if (const HRESULT hr = reportInstance->GetDefinitionObject(object.Receive()); hr != S_OK) return hr;
  ComPtr<ICLYRReportDefinition> definition;
  if (!object || FAILED(object.As(&definition))) return S_OK;
  ComPtr<ICLYRObjectInfo> info;
  if (const HRESULT hr = definition->GetObjectInfo(info.Receive()); hr != S_OK) return hr;
  if (!info) return S_OK;
  return NameOf(info.Get(), locale, name);
}

HRESULT TwoObjectReportName(ICLYRReportInstance* reportInstance, LONG locale, std::optional<std::u16string>& name) {
  std::optional<std::u16string> first;
  // The getter is passed as a lambda because the two parts differ only in the host call and the
  // interface they are queried for.
  HRESULT hr = PartNameOf<ICLYRReportFirstObject>(
      [&](IUnknown** object) { return reportInstance->GetFirstReportObject(object); }, locale, first);
  // Without a first name the second object is not asked for at all, and `hr` may well be S_OK
  // here.
  if (hr != S_OK || !first) return hr;
  std::optional<std::u16string> second;
  hr = PartNameOf<ICLYRReportSecondObject>(
      [&](IUnknown** object) { return reportInstance->GetSecondReportObject(object); }, locale, second);
  if (hr != S_OK || !second) return hr;
  // Both names are needed: "Sales" and "Region" give "Sales+Region", while one name alone gives no
  // name rather than half of one.
  name = *first + u"+" + *second;
  return S_OK;
}

// Adds the entry's locale id (preset 127) when it is positive.
HRESULT AddLocaleOf(ICLYRLocaleEntry* entry, std::set<int32_t>& locales) {
  // An entry that succeeds without writing an id keeps the preset, and since 127 is positive, 127
  // is then added to the set. An entry answering 0 or a negative id adds nothing.
  LONG locale = kLocalePreset;
  if (const HRESULT hr = entry->GetLocaleId(&locale); FAILED(hr)) return hr;
  if (locale > 0) locales.insert(locale);
  return S_OK;
}

HRESULT ProjectLocaleList(ICLYRReportInstance* reportInstance, ComPtr<ICLYRLocaleList>& list) {
  ComPtr<ICLYRProjectObject> project;
  // A null report instance is refused only here, so callers may pass one as long as the project's
  // list is not needed. S_OK from this function means `list` is not null, which lets callers use
  // it unchecked.
  if (reportInstance == nullptr) return E_NOINTERFACE;
  if (const HRESULT hr = reportInstance->GetProjectObject(project.Receive()); FAILED(hr)) return hr;
  if (!project) return E_NOINTERFACE;
  if (const HRESULT hr = project->GetLocaleList(list.Receive()); FAILED(hr)) return hr;
  return list ? S_OK : E_NOINTERFACE;
}

bool HasFlag100(ICLYRReportDefinition* definition) {
  if (definition == nullptr) return false;
  LONG flags = 0;
  // A flag word that cannot be read counts as the flag not being set.
  return SUCCEEDED(definition->GetFlagWord(&flags)) && (flags & DefinitionValue::kFlag100) != 0;
}

}  // namespace

// `object` must not be null; the callers in this file check it first. Without a names object the
// result is S_OK and an empty optional. Once GetName succeeds the optional holds a value, even
// when the text is empty.
HRESULT NameOf(ICLYRObjectInfo* object, LONG locale, std::optional<std::u16string>& name) {
  name.reset();
  ComPtr<ICLYRNames> names;
  if (const HRESULT hr = object->GetNames(names.Receive()); FAILED(hr)) return hr;
  if (!names) return S_OK;
  ZrCOM::Bstr text;
  if (const HRESULT hr = names->GetName(locale, 0, text.Receive()); FAILED(hr)) return hr;
  name = text.ToU16String();
  return S_OK;
}

// S_OK does not promise usable ids: both stay GUID_NULL for a two-object report and for a
// definition without object info. Callers have to test for GUID_NULL themselves.
HRESULT GetDefinitionIds(ICLYRReportInstance* reportInstance, GUID* definitionId, GUID* definitionVersionId) {
  if (reportInstance == nullptr) return E_INVALIDARG;
  if (definitionId == nullptr || definitionVersionId == nullptr) return E_POINTER;
  *definitionId = GUID_NULL;
  *definitionVersionId = GUID_NULL;

  LONG twoObjects = 0;
  if (const HRESULT hr = reportInstance->GetTwoObjectFlag(&twoObjects); FAILED(hr)) return hr;
  // A two-object report has no single definition to identify, so the ids stay null and the call
  // still succeeds.
  if (twoObjects != 0) return S_OK;

  ComPtr<IUnknown> object;
  if (const HRESULT hr = reportInstance->GetDefinitionObject(object.Receive()); FAILED(hr)) return hr;
  if (!object) return kReportDefinitionMissing;
  ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = object.As(&definition); FAILED(hr)) return hr;
  if (!definition) return S_OK;

  ComPtr<ICLYRObjectInfo> info;
  if (const HRESULT hr = definition->GetObjectInfo(info.Receive()); FAILED(hr)) return hr;
  if (!info) return S_OK;
  if (const HRESULT hr = info->GetObjectId(definitionId); FAILED(hr)) return hr;
  // When this read fails, `definitionId` is already filled in, so the ids are to be used only
  // after a success code.
  if (const HRESULT hr = info->GetVersionId(definitionVersionId); FAILED(hr)) return hr;
  return S_OK;
}

HRESULT GetCubeReportName(ICLYRReportInstance* reportInstance, std::u16string& name, LONG locale) {
  if (reportInstance == nullptr) return E_INVALIDARG;
  LONG twoObjects = 0;
  // Stricter than the FAILED test in GetDefinitionIds: a success code other than S_OK also ends
  // the search and is returned.
  if (const HRESULT hr = reportInstance->GetTwoObjectFlag(&twoObjects); hr != S_OK) return hr;
  std::optional<std::u16string> found;
  const HRESULT hr = twoObjects == 0 ? OneObjectReportName(reportInstance, locale, found)
                                     : TwoObjectReportName(reportInstance, locale, found);
  // `name` changes only when a name was found. A caller can get S_OK with its old text still in
  // place, so it should set a fallback before the call.
  if (hr == S_OK && found) name = std::move(*found);
  return hr;
}

// Adds to `locales` without clearing it, so several definitions can be gathered into one set. On a
// failure partway, the locales added before it remain.
HRESULT CollectDefinitionLocales(ICLYRReportInstance* reportInstance, ICLYRReportDefinition* definition,
                                 std::set<int32_t>& locales) {
  if (definition == nullptr) return E_INVALIDARG;
  // Preset to true, so a host that succeeds without writing the value leads to the project's list.
  VARIANT_BOOL useProject = VARIANT_TRUE;
  if (const HRESULT hr = definition->UsesProjectLocales(&useProject); FAILED(hr)) return hr;

  ComPtr<ICLYRLocaleList> list;
  if (useProject != VARIANT_FALSE) {
    if (const HRESULT hr = ProjectLocaleList(reportInstance, list); FAILED(hr)) return hr;
  } else {
    if (const HRESULT hr = definition->GetLocaleList(list.Receive()); FAILED(hr)) return hr;
    if (!list) return E_NOINTERFACE;
  }

  LONG count = 0;
  if (const HRESULT hr = list->GetCount(&count); FAILED(hr)) return hr;
  // Host entries are numbered from 1, so the last index is `count` itself. A null entry is passed
  // over without ending the walk.
  for (LONG i = 1; i <= count; ++i) {
    ComPtr<ICLYRLocaleEntry> entry;
    if (const HRESULT hr = list->GetEntry(i, entry.Receive()); FAILED(hr)) return hr;
    if (!entry) continue;
    if (const HRESULT hr = AddLocaleOf(entry.Get(), locales); FAILED(hr)) return hr;
  }
  // The count decides, not what was added: a list of two entries with ids 0 and -1 returns here
  // with no locale added and without the default below.
  if (count >= 1) return S_OK;

  // An empty list: the project's default locale.
  ComPtr<ICLYRLocaleList> projectList;
  // Fetched separately because the empty list above may be the definition's own, while the default
  // entry comes from the project's list.
  if (const HRESULT hr = ProjectLocaleList(reportInstance, projectList); FAILED(hr)) return hr;
  ComPtr<ICLYRLocaleEntry> defaultEntry;
  if (const HRESULT hr = projectList->GetDefaultEntry(defaultEntry.Receive()); FAILED(hr)) return hr;
  if (!defaultEntry) return E_NOINTERFACE;
  return AddLocaleOf(defaultEntry.Get(), locales);
}

// On success `user` is replaced as a whole by a record with the connection pairs set, while
// `localeIds` only grows. If either host call fails, both keep their contents.
HRESULT GetL1KeyFromCubeInfo(ICLYRCubeInfo* cubeInfo, std::set<int32_t>& localeIds, ZrCOMShared::CacheUserStruct& user) {
  if (cubeInfo == nullptr) return E_POINTER;
  LONG localeCount = 0;
  LONG* localeArray = nullptr;
  if (const HRESULT hr = cubeInfo->GetLocales(&localeCount, &localeArray); FAILED(hr)) return hr;
  LONG pairCount = 0;
  GUID* connections = nullptr;
  GUID* logins = nullptr;
  // `hr` is held rather than returned at once, because the locale array is already allocated and
  // must reach the frees below.
  const HRESULT hr = cubeInfo->GetDBConnectionIDs(&pairCount, &connections, &logins);
  if (SUCCEEDED(hr)) {
    ZrCOMShared::DBConnectionPairSet pairs;
    // The two arrays run in parallel: connection 0 belongs with login 0, connection 1 with login
    // 1, and so on up to `pairCount`.
    for (LONG i = 0; i < pairCount; ++i) pairs.emplace(connections[i], logins[i]);
    ZrCOMShared::CacheUserStruct record;
    record.set_DBConnectionID(std::move(pairs));
    user = std::move(record);
    for (LONG i = 0; i < localeCount; ++i) localeIds.insert(localeArray[i]);
  }
  // The arrays are task memory owned by this function, freed on success and failure alike.
  // CoTaskMemFree accepts null, so arrays the host left unset need no test.
  CoTaskMemFree(connections);
  CoTaskMemFree(logins);
  CoTaskMemFree(localeArray);
  return hr;
}

bool IsDefinitionLocaleDependent(ICLYRReportDefinition* definition, LONG localeMode) {
  if (definition == nullptr) return false;
  // In mode 2 a definition with a second object counts as independent of the locale without being
  // asked. In other modes, or when there is no second object, the definition's own answer decides.
  if (localeMode == 2) {
    ComPtr<IUnknown> second;
    if (definition->GetSecondObject(second.Receive()) == S_OK && second) return false;
  }
  VARIANT_BOOL dependent = VARIANT_FALSE;
  return SUCCEEDED(definition->IsLocaleDependent(&dependent)) && dependent != VARIANT_FALSE;
}

bool IsDefinitionLocaleDependentById(ICLYRObjectSource* objectSource, const GUID& definitionId, LONG localeMode) {
  const ComPtr<ICLYRReportDefinition> definition = LoadDefinition(objectSource, definitionId);
  // A definition that cannot be loaded arrives here as null and gives false, the same answer as a
  // definition that is not locale dependent.
  return IsDefinitionLocaleDependent(definition.Get(), localeMode);
}

bool ReportInstanceDefinitionHasFlag100(ICLYRReportInstance* reportInstance) {
  if (reportInstance == nullptr) return false;
  ComPtr<ICLYRReportDefinition> definition;
  if (FAILED(DefinitionOf(reportInstance, definition))) return false;
  // `definition` may be null even after the test above, when the host returned a success code
  // other than S_OK; HasFlag100 then answers false.
  return HasFlag100(definition.Get());
}

bool DefinitionHasFlag100(ICLYRReportDefinition* definition) { return HasFlag100(definition); }

bool DefinitionHasFlag100ById(ICLYRObjectSource* objectSource, const GUID& definitionId) {
  // The temporary ComPtr lives until the end of this full expression, so the raw pointer stays
  // valid during the call. Storing that pointer for later use would leave it dangling.
  return HasFlag100(LoadDefinition(objectSource, definitionId).Get());
}

HRESULT GetCubeUpgradeTuningSetting(ICLYRObjectInfo* objectInfo, LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  // Tested after `value` is zeroed, so callers may pass the null info of an object that lacks the
  // interface and get E_NOINTERFACE with a value of 0.
  if (objectInfo == nullptr) return E_NOINTERFACE;
  ComPtr<ICLYRPropertySets> sets;
  if (const HRESULT hr = objectInfo->GetPropertySets(sets.Receive()); FAILED(hr)) return hr;
  if (!sets) return E_NOINTERFACE;
  ZrCOM::Variant property;
  const HRESULT hr = sets->GetProperty(ZrCOMShared::gID_TuningSelectPropertySet,
                                       ZrCOMShared::kCubeUpgradeTuningProperty, property.Receive());
  // After a failure `value` is 0, whereas a property that was read but holds something other than
  // a VT_I4 gives kTuningSettingNotSet.
  if (FAILED(hr)) return hr;
  *value = property.Type() == VT_I4 ? property.Get().lVal : kTuningSettingNotSet;
  return hr;
}

HRESULT CheckCubeUpgradeTuningProperty(ICLYRObjectSource* objectSource, ICLYRReportDefinition* definition,
                                       const GUID& definitionId, LONG* sourceValue, LONG* definitionValue) {
  // Each input that is given needs its own output. With an object source, `sourceValue` is
  // required and `definitionValue` only if a definition comes too; without one, the definition and
  // `definitionValue` are both required. Passing neither input gives E_POINTER.
  const bool argumentsGiven = objectSource != nullptr
                                  ? sourceValue != nullptr && (definition == nullptr || definitionValue != nullptr)
                                  : definition != nullptr && definitionValue != nullptr;
  if (!argumentsGiven) return E_POINTER;
  // The output of an input that was not given may be null, so each pointer is tested before it is
  // zeroed.
  if (sourceValue != nullptr) *sourceValue = 0;
  if (definitionValue != nullptr) *definitionValue = 0;

  HRESULT hr = S_OK;
  if (definition != nullptr) {
    ComPtr<ICLYRObjectInfo> info;
    if (hr = definition->GetObjectInfo(info.Receive()); FAILED(hr)) return hr;
    hr = GetCubeUpgradeTuningSetting(info.Get(), definitionValue);
  }
  if (objectSource != nullptr) {
    ComPtr<IUnknown> object;
    if (hr = objectSource->LoadObject(definitionId, ObjectType::kReportDefinition, kLoadForTuning, nullptr, 0, 0,
                                      object.Receive());
        FAILED(hr)) {
      return hr;
    }
    ComPtr<ICLYRObjectInfo> info;
    // A failed query is not reported here: `info` stays null, and the call below turns that into
    // E_NOINTERFACE, as it does for a missing object.
    if (object) static_cast<void>(object.As(&info));
    hr = GetCubeUpgradeTuningSetting(info.Get(), sourceValue);
  }
  return hr;
}
