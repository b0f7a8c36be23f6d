// CLYRCubeManager::Init: binds the host's objects, reads the project
// settings, builds the tables, composes the project folder, registers with
// the module globals, takes the processing units, restores the tables and
// starts the backup thread.
#include <new>
#include <string>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/include/host/host.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/server_object.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/base/utf.h"
#include "platform/encryption/hash.h"
#include "platform/encryption/key_manager.h"
#include "platform/registry/registry.h"

namespace {

ModuleGlobals& Globals() { return *ModuleGlobalsHolder::Get(); }

constexpr std::u16string_view kClusterLevelQuotaValue = u"Cluster Level Cube Quota";
constexpr std::u16string_view kCheckDuplicateCubesValue = u"Cluster Synch Check Duplicate Cubes";

// Encryption modes of the cube, cube-info and index files.
namespace EncryptionMode {
constexpr int32_t kPlain = -3;
constexpr int32_t kUnkeyed = -2;
constexpr int32_t kPartial = 1;
constexpr int32_t kKeyManager = 2;
}  // namespace EncryptionMode

// Setting 45 values.
constexpr LONG kEncryptionSettingUnkeyed = 1;
constexpr LONG kEncryptionSettingPartial = 2;

constexpr size_t kPartialKeyStart = 8;
constexpr size_t kPartialKeyLength = 16;

// A DWORD of the server's registry key, or `fallback` when the key or the
// value cannot be read.
uint32_t ReadServerDword(std::u16string_view name, uint32_t fallback) {
  std::unique_ptr<ZrRegistry::Key> key =
      ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_LOCAL_MACHINE, kServerRegistryKey, false);
  uint32_t value = fallback;
  if (!key || !key->GetDWORD(name, value)) return fallback;
  return value;
}

}  // namespace

// A failing step ends the initialisation with its code and undoes nothing;
// the manager then stays not initialised.
HRESULT CLYRCubeManager::Init(ICLYRHost* host) {
  if (host == nullptr) return E_INVALIDARG;

  ZrCOM::ComPtr<IUnknown> sourceComponent;
  if (host->GetComponentByRole(HostComponent::kObjectSource, sourceComponent.Receive()) != S_OK || !sourceComponent) {
    return E_UNEXPECTED;
  }
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  sourceComponent.As(&objectSource);

  ZrCOM::ComPtr<ICLYRProjectSettings> settings;
  if (host->GetProjectSettings(settings.Receive()) != S_OK || !settings) return E_UNEXPECTED;
  {
    ZrSynch::CriticalSection::SmartLock hold(hostObjectsLock_);
    objectSource_ = std::move(objectSource);
    projectSettings_ = std::move(settings);
  }
  HRESULT hr = projectSettings_->GetProjectId(&projectId_);
  if (FAILED(hr)) return hr;
  hr = projectSettings_->GetProjectName(projectName_.Receive());
  if (FAILED(hr)) return hr;

  LONG loadAtStart = 0;
  hr = hReadStartupSettings(loadAtStart);
  if (FAILED(hr)) return hr;
  lastIndexCheck_ = ZrDataType::DateTime::NowUTC();
  hr = hChooseEncryption();
  if (FAILED(hr)) return hr;
  hr = hReadBucketExponent();
  if (FAILED(hr)) return hr;
  hr = hCreateTables();
  if (FAILED(hr)) return hr;

  lastBackup_ = ZrDataType::DateTime::NowUTC();
  hReadBackupDelay();
  hr = LoadProjectContext();
  if (FAILED(hr)) return hr;

  ZrCOM::ComPtr<ICLYRServerObject> server;
  hr = hBindServerObject(server);
  if (FAILED(hr)) return hr;

  hr = hComposeCubeDirectory();
  if (hr == E_INVALIDARG) return hr;  // a project folder name that is no name
  EnsureCubeBackupDirectory(cubeDirectory_);

  hRegisterInGlobals();
  hReserveProcessingUnits(server.Get());
  hReadClusterRegistryValues();
  hReadCubeUpgradeSetting();

  {
    ZrCOM::ObjectLockGuard hold(*this);
    const ZrSynch::ReadGate::Change change(roadGate_);
    initialised_ = true;
  }
  RestoreCache(loadAtStart != 0);
  hStartBackupThread();
  hAnnounceToCluster();
  if (FAILED(PopulateSampleCubeFilterSet(objectSource_.Get()))) {
    Globals().CubeServerInfo().Log("The sample cube filter set is not correctly populated.");
  }
  return S_OK;
}

// With a key manager in the module globals the files go through it (mode 2)
// and setting 45 is not read.
HRESULT CLYRCubeManager::hChooseEncryption() {
  KeyManager::KeyManager* keyManager = nullptr;
  Globals().GetKeyManager(&keyManager);
  if (keyManager != nullptr) {
    keyManager_.Attach(keyManager);
    encryptionMode_ = EncryptionMode::kKeyManager;
    return S_OK;
  }
  LONG setting = 0;
  const HRESULT hr = projectSettings_->GetSetting(ProjectSetting::kEncryptionMode, &setting);
  if (FAILED(hr)) return hr;
  if (setting == kEncryptionSettingUnkeyed) {
    encryptionMode_ = EncryptionMode::kUnkeyed;
  } else if (setting == kEncryptionSettingPartial) {
    encryptionMode_ = EncryptionMode::kPartial;
    // Sixteen characters from the ninth of the hash text of the project id.
    const std::string hash = ZrBase::WideCharToUTF8(ZrEncryptor::Hash::HashData(hGetProjectIdString(), 0));
    partialEncryptionKey_ = hash.substr(kPartialKeyStart, kPartialKeyLength);
  } else {
    encryptionMode_ = EncryptionMode::kPlain;
  }
  return S_OK;
}

HRESULT CLYRCubeManager::hCreateTables() {
  const uint32_t bitCount = static_cast<uint32_t>(bucketExponent_);
  const int32_t buckets = 1 << (bitCount & 31);
  try {
    lookupTable_ = MakeCounted<CubeLookupTable>(buckets, bitCount, keyManager_.Get());
    poolTable_ = MakeCounted<CubePoolTable>(buckets, bitCount, keyManager_.Get());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The server object (the project settings' operation 74) and, through its
// cluster host object, the cluster service, kept whether or not the host
// object answers it.
HRESULT CLYRCubeManager::hBindServerObject(ZrCOM::ComPtr<ICLYRServerObject>& server) {
  HRESULT hr = projectSettings_->GetServerObject(server.Receive());
  if (FAILED(hr)) return hr;
  if (!server) return E_UNEXPECTED;
  ZrCOM::ComPtr<IUnknown> clusterHost;
  hr = server->GetClusterHost(clusterHost.Receive());
  if (FAILED(hr)) return hr;
  if (clusterHost) clusterHost.As(&clusterService_);
  return S_OK;
}

// Only a registration that this manager made is undone at shut-down.
void CLYRCubeManager::hRegisterInGlobals() {
  const HRESULT hr = Globals().RegisterCubeManager(this, projectId_);
  registeredInGlobals_ = hr == S_OK;
  if (hr == S_FALSE) {
    Globals().CubeServerInfo().Log(
        "Failed to register cube manager for project %1. The cube manager is already registered.", projectId_);
  }
}

void CLYRCubeManager::hReserveProcessingUnits(ICLYRServerObject* server) {
  ZrCOM::ComPtr<ICLYREvaluationUnitService> units;
  if (SUCCEEDED(server->GetEvaluationUnitService(units.Receive())) && units) {
    evaluationUnits_ = std::move(units);
    evaluationUnits_->ReserveUnits(&firstUnit_, &secondUnit_);
    return;
  }
  Globals().CubeServerInfo().Log("Failed to obtain Evaluation PU. Parallel cube loading is not available");
}

// An absent "Cluster Level Cube Quota" means on.
void CLYRCubeManager::hReadClusterRegistryValues() {
  clusterLevelQuota_ = ReadServerDword(kClusterLevelQuotaValue, 1) != 0;
  checkDuplicateCubes_ = ReadServerDword(kCheckDuplicateCubesValue, 0) != 0;
}

void CLYRCubeManager::hReadCubeUpgradeSetting() {
  ZrCOM::ComPtr<IUnknown> project;
  if (objectSource_) {
    objectSource_->LoadObject(projectId_, ObjectType::kProject, 0, nullptr, 0, 0, project.Receive());
  }
  ZrCOM::ComPtr<ICLYRObjectInfo> info;
  if (project) project.As(&info);
  if (!info) {
    Globals().CubeServerInfo().Log("Failed to get project. Assuming default value of true for tuning setting.");
    return;
  }
  LONG setting = kTuningSettingNotSet;
  if (FAILED(GetCubeUpgradeTuningSetting(info.Get(), &setting))) {
    Globals().CubeServerInfo().Log("Failed to read project level tuning setting for cube upgrade.");
    return;
  }
  cubeUpgradeSetting_ = setting == 1;
}

// The flag is set before the spawn and cleared when it fails, so that a
// backup request meanwhile never starts a second thread.
void CLYRCubeManager::hStartBackupThread() {
  {
    ZrCOM::ObjectLockGuard hold(*this);
    backupThreadAlive_ = true;
  }
  std::unique_ptr<ZrSynch::Thread> thread;
  try {
    thread = ZrSynch::SpawnThread(std::make_unique<ZrSynch::CacheBackupRunnable<CLYRCubeManager>>(this));
  } catch (const ZrSynch::ThreadException&) {
  } catch (const std::bad_alloc&) {
  }
  ZrCOM::ObjectLockGuard hold(*this);
  if (!thread) {
    backupThreadAlive_ = false;
    Globals().CubeServerInfo().Log("Failed to create thread to do backup task");
    return;
  }
  backupThread_ = std::move(thread);
}

// The project's general cube info goes to the cluster service; a failure is
// left alone.
void CLYRCubeManager::hAnnounceToCluster() {
  if (!clusterService_) return;
  ZrCOM::ComPtr<IUnknown> general;
  if (GetGeneralCubeInfo(general.Receive()) != S_OK || !general) return;
  clusterService_->RegisterGeneralCubeInfo(projectId_, general.Get());
}
