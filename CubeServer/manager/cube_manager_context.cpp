// CLYRCubeManager: what the manager reads from the host's objects besides the
// settings: the project context, the backup delay, the project identifier
// text, the server collation locale and the sample-cube ids.
#include <cstdlib>
#include <cwctype>
#include <new>
#include <set>

#include "CubeServer/component/module_statics.h"
#include "CubeServer/include/host/locale_list.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_object.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/sample_dashboards.h"
#include "CubeServer/include/host/server_configuration.h"
#include "CubeServer/manager/tables/collation_locale.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/base/guid_text.h"

namespace {

constexpr LONG kServerConfigurationLoadFlags = 0x4000007F;

// The identifier the partial-encryption key is made from when the host names
// no project: the setting CUBESERVER_DEFAULT_PROJECT_ID, else this text.
constexpr char16_t kDefaultProjectIdText[] = u"7C2E9B41-5D08-4A63-B1F7-0E94D36A8C25";
constexpr const char* kDefaultProjectIdVariable = "CUBESERVER_DEFAULT_PROJECT_ID";

// A variable that is set but empty counts as unset. Each byte of the setting becomes one UTF-16
// unit, with no check that the text has the form of a GUID, so the caller gets it exactly as it
// was written.
std::u16string DefaultProjectIdText() {
  const char* setting = std::getenv(kDefaultProjectIdVariable);
  if (setting == nullptr || *setting == '\0') return kDefaultProjectIdText;
  return std::u16string(setting, setting + std::char_traits<char>::length(setting));
}

// Loads the project's server-configuration object: S_FALSE (and nothing)
// when the project has none.
HRESULT LoadServerConfiguration(ICLYRObjectSource* objectSource, ICLYRProjectSettings* settings,
                                ZrCOM::ComPtr<ICLYRServerConfiguration>& configuration) {
  // A missing host object is an error here, unlike a project that has no configuration, which the
  // null-id test below reports as S_FALSE. Callers therefore compare with S_OK: SUCCEEDED would
  // also let S_FALSE through, with the configuration pointer still empty.
  if (objectSource == nullptr || settings == nullptr) return E_UNEXPECTED;
  GUID id{};
  HRESULT hr = settings->GetServerConfigurationId(&id);
  if (FAILED(hr)) return hr;
  if (id == GUID_NULL) return S_FALSE;
  ZrCOM::ComPtr<IUnknown> object;
  hr = objectSource->LoadObject(id, kServerConfigurationObjectType, kServerConfigurationLoadFlags, nullptr, 0, 0,
                                object.Receive());
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  return object.As(&configuration);
}

// Adds the ids of the objects of one sample dashboard.
HRESULT CollectDashboardObjects(IUnknown* item, std::set<GUID, GuidLessC>& ids) {
  ZrCOM::ComPtr<ICLYRDashboard> dashboard;
  // Whatever code the query fails with, the caller sees E_NOINTERFACE, and that ends the whole
  // folder walk.
  if (FAILED(item->QueryInterface(IID_OF<ICLYRDashboard>(), reinterpret_cast<void**>(dashboard.Receive())))) {
    return E_NOINTERFACE;
  }
  ZrCOM::ComPtr<ICLYRComponentObjectList> objects;
  HRESULT hr = dashboard->GetComponentObjects(objects.Receive());
  if (FAILED(hr)) return hr;
  // A dashboard without an object list adds nothing and does not stop the walk.
  if (!objects) return S_OK;
  LONG count = 0;
  hr = objects->GetCount(&count);
  if (FAILED(hr)) return hr;
  // The host's lists count from 1: a count of 3 reads entries 1, 2 and 3, and a count of 0 reads
  // none.
  for (LONG index = 1; index <= count; ++index) {
    LONG type = 0;
    GUID id{};
    hr = objects->GetEntry(index, &type, &id);
    if (FAILED(hr)) return hr;
    // The type read with the entry is not tested, so objects of every type go in. An object used
    // by several dashboards is kept once, because this is a set.
    ids.insert(id);
  }
  return S_OK;
}

// Looks only at the folder's direct items and does not descend into folders inside it. Ids are
// added as the walk goes, so after a failure the set still holds those found earlier.
HRESULT CollectSampleCubeIds(ICLYRObjectSource* objectSource, std::set<GUID, GuidLessC>& ids) {
  ZrCOM::ComPtr<IUnknown> object;
  HRESULT hr = objectSource->LoadObject(kPublicSampleDashboardsFolderId, ObjectType::kFolder, kSampleFolderLoadFlags,
                                        nullptr, 0, 0, object.Receive());
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  ZrCOM::ComPtr<ICLYRFolder> folder;
  if (FAILED(object.As(&folder))) return E_NOINTERFACE;
  LONG count = 0;
  hr = folder->GetCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG index = 1; index <= count; ++index) {
    ZrCOM::ComPtr<IUnknown> item;
    hr = folder->GetItem(index, item.Receive());
    if (FAILED(hr)) return hr;
    // An empty slot is skipped, whereas a failing GetItem ends the walk.
    if (!item) continue;
    ZrCOM::ComPtr<ICLYRObjectInfo> info;
    hr = item.As(&info);
    if (FAILED(hr)) return hr;
    LONG type = 0;
    hr = info->GetObjectType(&type);
    if (FAILED(hr)) return hr;
    if (type != ObjectType::kDashboard) continue;
    hr = CollectDashboardObjects(item.Get(), ids);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

// A failing call ends the reading with its code; a call that succeeds without
// an object ends it with that success and leaves the later fields unread.
HRESULT CLYRCubeManager::LoadProjectContext() {
  if (!objectSource_) return E_UNEXPECTED;
  ZrCOM::ComPtr<ICLYRProjectObject> project;
  HRESULT hr = objectSource_->GetProjectObject(project.Receive());
  if (FAILED(hr) || !project) return hr;

  ZrCOM::ComPtr<ICLYRProjectLocaleMode> localeMode;
  hr = project.As(&localeMode);
  if (FAILED(hr)) return hr;
  // Starting from the current value means that a host that succeeds without writing a mode leaves
  // the member as it was; a failing call does not touch the member either.
  LONG mode = localeMode_;
  hr = localeMode->GetLocaleMode(&mode);
  if (FAILED(hr)) return hr;
  localeMode_ = mode;

  ZrCOM::ComPtr<IUnknown> reference;
  hr = project->GetConnectionReference(reference.Receive());
  if (FAILED(hr) || !reference) return hr;
  ZrCOM::ComPtr<ICLYRObjectInfo> referenceInfo;
  hr = reference.As(&referenceInfo);
  if (FAILED(hr)) return hr;
  hr = referenceInfo->GetObjectId(&connectionReferenceId_);
  if (FAILED(hr)) return hr;

  ZrCOM::ComPtr<ICLYRObjectCollection> connections;
  hr = project->GetDatabaseConnections(connections.Receive());
  if (FAILED(hr) || !connections) return hr;
  LONG count = 0;
  hr = connections->GetCount(&count);
  if (FAILED(hr)) return hr;
  // Must come before the cast to size_t, which would turn a negative count into a huge array size.
  if (count < 0) return E_UNEXPECTED;
  // The trailing parentheses zero the array, so an entry that is never read stays a null GUID. The
  // nothrow form turns lack of memory into a return code instead of an exception.
  std::unique_ptr<GUID[]> ids(new (std::nothrow) GUID[static_cast<size_t>(count)]());
  if (!ids && count > 0) return E_OUTOFMEMORY;
  // Array and count are replaced together before the loop, so they agree even if a later item
  // fails. With three connections and a failure on the second, the count is 3, the first id is
  // filled and the other two are zero.
  projectConnectionIds_ = std::move(ids);
  projectConnectionCount_ = count;
  for (LONG index = 1; index <= count; ++index) {
    ZrCOM::ComPtr<IUnknown> item;
    hr = connections->GetItem(index, item.Receive());
    if (FAILED(hr) || !item) return hr;
    ZrCOM::ComPtr<ICLYRObjectInfo> itemInfo;
    hr = item.As(&itemInfo);
    if (FAILED(hr)) return hr;
    // Moves from the host's 1-based index to the 0-based array: item 1 goes to slot 0.
    hr = itemInfo->GetObjectId(&projectConnectionIds_[index - 1]);
    if (FAILED(hr)) return hr;
  }

  ZrCOM::ComPtr<IUnknown> localeObject;
  hr = project->GetLocaleObject(localeObject.Receive());
  if (FAILED(hr) || !localeObject) return hr;
  ZrCOM::ComPtr<ICLYRProjectLocale> locale;
  hr = localeObject.As(&locale);
  if (FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRLocaleEntry> value;
  hr = locale->GetLocaleValue(value.Receive());
  if (FAILED(hr) || !value) return hr;
  LONG projectLocale = 0;
  hr = value->GetLocaleId(&projectLocale);
  if (FAILED(hr)) return hr;
  projectLocale_ = static_cast<uint32_t>(projectLocale);
  return hr;
}

// When the project has no server configuration, this succeeds and backupDelaySeconds_ keeps the
// value it had.
HRESULT CLYRCubeManager::hReadBackupDelay() {
  ZrCOM::ComPtr<ICLYRServerConfiguration> configuration;
  const HRESULT hr = LoadServerConfiguration(objectSource_.Get(), projectSettings_.Get(), configuration);
  if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  return configuration->GetProperty(ServerProperty::kBackupDelaySeconds, &backupDelaySeconds_);
}

// Cube loads call this on any thread, possibly under a cube's own locks, so
// it takes no manager lock: the host objects are copied under their own leaf
// lock.
HRESULT CLYRCubeManager::hInitServerCollationLocale() {
  using ZrFormat::gServerDefaultLocaleForStringCollation;
  // The locale is shared by the whole process, so once any manager has set it, later calls return
  // here without taking the lock or calling the host.
  if (gServerDefaultLocaleForStringCollation.load() != ZrFormat::kUnsetCollationLocale) return S_OK;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  ZrCOM::ComPtr<ICLYRProjectSettings> settings;
  {
    // The copies hold their own references, so both objects stay alive after the lock is released
    // and the slow host calls below run without it.
    ZrSynch::CriticalSection::SmartLock hold(hostObjectsLock_);
    objectSource = objectSource_;
    settings = projectSettings_;
  }
  ZrCOM::ComPtr<ICLYRServerConfiguration> configuration;
  HRESULT hr = LoadServerConfiguration(objectSource.Get(), settings.Get(), configuration);
  if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  LONG locale = ZrFormat::kUnsetCollationLocale;
  hr = configuration->GetProperty(ServerProperty::kCollationLocale, &locale);
  if (FAILED(hr)) return hr;
  // A configured locale of 0 means that the user's default locale is taken.
  if (locale == 0) locale = ZrFormat::GetUserDefaultLCID();
  int32_t unset = ZrFormat::kUnsetCollationLocale;
  // Threads may get this far together; the first one stores its value, and the others drop theirs
  // and still return success. The stored locale therefore never changes through this method once
  // it is set.
  gServerDefaultLocaleForStringCollation.compare_exchange_strong(unset, locale);
  return hr;
}

// No failure reaches the caller: a missing source, a failing call, a missing project or a null id
// all give the default text, so the result is never empty.
std::u16string CLYRCubeManager::hGetProjectIdString() {
  if (!objectSource_) return DefaultProjectIdText();
  ZrCOM::ComPtr<ICLYRProjectObject> project;
  if (FAILED(objectSource_->GetProjectObject(project.Receive())) || !project) return DefaultProjectIdText();
  GUID id{};
  if (FAILED(project->GetProjectId(&id)) || id == GUID_NULL) return DefaultProjectIdText();
  return ZrBase::Guid2String(id);
}

// The walk runs without the sample-set lock (it calls the host); the ids go
// into the set in one step, unless another manager filled it meanwhile. Ids
// found before a failing call are kept.
HRESULT PopulateSampleCubeFilterSet(ICLYRObjectSource* objectSource) {
  SampleCubeFilterSet& samples = GetSampleCubeFilterSet();
  // Tested before the pointer, so a null source is an error only while the set is still empty.
  if (!samples.Empty()) return S_OK;
  if (objectSource == nullptr) return E_POINTER;
  std::set<GUID, GuidLessC> ids;
  const HRESULT hr = CollectSampleCubeIds(objectSource, ids);
  // If nothing was found the set stays empty, and the next call walks the folder again.
  if (!ids.empty()) samples.FillIfEmpty(ids);
  return hr;
}

// Works on single UTF-16 units and never changes the length of the text.
void ReplaceCharInPlace(char16_t from, char16_t to, std::u16string& text) {
  for (char16_t& unit : text) {
    if (unit == from) unit = to;
  }
}

// The text must end in a zero unit, since that alone stops the loop. Each unit is mapped by itself
// under the current C locale, so the length stays the same: "a1f" becomes "A1F".
void ToUpperInPlace(char16_t* text) {
  if (text == nullptr) return;
  for (; *text != 0; ++text) *text = static_cast<char16_t>(std::towupper(static_cast<wint_t>(*text)));
}
