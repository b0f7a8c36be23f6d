// cubehost: loads libCubeServer.so the way a business-intelligence host does
// and drives it through the host stand-in.
//
//   cubehost --library <path to libCubeServer.so> [--settings <project settings file>]
//
// It works in a fresh working folder (printed), whose registry file receives
// the module's class registration. Then it creates the cube-server component
// through the registered class's factory, initialises it for the stand-in's
// project with role 47 (the project's settings from the settings file, when
// one is given), names the project folder the cube manager made, shuts the
// component down and unloads the module, saying at each step what happened. Exit status: 0 when every step succeeded, 2 for a usage
// error, 3 when the module could not be loaded, registered or created, 4 when
// the component refused its initialisation.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "CubeServer/include/component_interfaces.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/module_exports.h"
#include "CubeServer/include/status_codes.h"
#include "host/host.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/com/class_factory.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/encryption/key_manager.h"
#include "platform/registry/registry.h"

namespace {

constexpr int kUsage = 2;
constexpr int kModuleFailed = 3;
constexpr int kInitRefused = 4;

void Say(const std::string& text) { std::printf("cubehost: %s\n", text.c_str()); }

std::string Utf8(std::u16string_view text) { return ZrBase::WideCharToUTF8Lossy(text); }

std::string CodeText(HRESULT code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(code));
  std::string text = hex;
  if (code == S_OK) return text + " (S_OK)";
  const std::string_view key = MessageKeyOf(code);
  if (key != kPassedOnMessageKey) text += " " + std::string(key);
  return text;
}

struct Options {
  std::string library;
  std::string settings;
};

bool ParseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--library" && i + 1 < argc) {
      options.library = argv[++i];
    } else if (argument == "--settings" && i + 1 < argc) {
      options.settings = argv[++i];
    } else {
      return false;
    }
  }
  return !options.library.empty();
}

// A new folder under the system's temporary folder; empty on failure.
std::string MakeWorkingFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cubehost-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

struct LoadedModule {
  void* handle = nullptr;
  ModuleExport::CanUnloadNow canUnloadNow = nullptr;
  ModuleExport::GetClassObject getClassObject = nullptr;
  ModuleExport::RegisterServer registerServer = nullptr;

  bool Load(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    canUnloadNow = reinterpret_cast<ModuleExport::CanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
    getClassObject = reinterpret_cast<ModuleExport::GetClassObject>(dlsym(handle, "DllGetClassObject"));
    registerServer = reinterpret_cast<ModuleExport::RegisterServer>(dlsym(handle, "DllRegisterServer"));
    return canUnloadNow && getClassObject && registerServer;
  }
};

// What the registry file says about the cube-server class after registration.
void ReportRegistration(const std::string& registryFile) {
  auto store = ZrRegistry::Store::CreateOnFile(registryFile);
  const std::u16string classKey = u"CLSID\\" + ZrBase::Guid2RegistryString(CLSID_LYRCubeServer);
  std::u16string progId;
  std::u16string server;
  auto progIdKey = store->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, classKey + u"\\ProgID", false);
  auto serverKey = store->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, classKey + u"\\InprocServer32", false);
  if (progIdKey) progIdKey->GetString(u"", progId);
  if (serverKey) serverKey->GetString(u"", server);
  Say("registered " + Utf8(progId) + " -> " + Utf8(server) + " in " + registryFile);
}

// The key manager of the host, from CUBESERVER_KEY_FILE when it is set.
void GiveHostKeyManager(CubeHost::Host& host) {
  KeyManager::KeyManager* keyManager = nullptr;
  ZrBase::Message error;
  if (getenv(KeyManager::kKeyFileVariable) == nullptr) {
    Say("the host has no key manager (CUBESERVER_KEY_FILE is not set)");
    return;
  }
  if (FAILED(KeyManager::KeyManager::CreateFromEnvironment(&keyManager, &error))) {
    Say("the host has no key manager: " + error.GetFullTextUTF8());
    return;
  }
  host.Server()->SetKeyManager(keyManager);
  keyManager->Release();
  Say("the host hands out the key manager of CUBESERVER_KEY_FILE");
}

// The error information the component left for this thread, if any.
void ReportErrorInfo() {
  ZrCOM::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return;
  ZrCOM::Bstr source;
  ZrCOM::Bstr description;
  info->GetSource(source.Receive());
  info->GetDescription(description.Receive());
  Say("  error information from " + Utf8(source.View()) + ": " + Utf8(description.View()));
}

// The project folders ("Server_<server>_P<project>") a cube manager made
// under `base`.
void ReportProjectFolders(const std::filesystem::path& base) {
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(base, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->is_directory() && entry->path().filename().string().rfind("Server_", 0) == 0) {
      Say("  the cube manager keeps the project's cubes in " + entry->path().string());
    }
  }
}

// Creates the component through the class factory, initialises it with role
// 47, then shuts it down. Returns the initialisation's result.
HRESULT RunComponent(LoadedModule& module, const Options& options, bool& created) {
  created = false;
  ZrCOM::ComPtr<IClassFactory> factory;
  HRESULT hr = module.getClassObject(CLSID_LYRCubeServer, IID_IClassFactory, reinterpret_cast<void**>(factory.Receive()));
  if (FAILED(hr)) {
    Say("DllGetClassObject failed: " + CodeText(hr));
    return hr;
  }
  ZrCOM::ComPtr<ICLYRComponent> component;
  hr = factory->CreateInstance(nullptr, IID_OF<ICLYRComponent>(), reinterpret_cast<void**>(component.Receive()));
  factory.Reset();
  if (FAILED(hr)) {
    Say("creating the cube-server component failed: " + CodeText(hr));
    return hr;
  }
  created = true;
  LONG role = 0;
  component->GetRole(&role);
  Say("created the cube-server component; it reports role " + std::to_string(role));

  CubeHost::HostOptions hostOptions;
  hostOptions.settingsFile = options.settings;
  std::unique_ptr<CubeHost::Host> made;
  std::string error;
  if (FAILED(CubeHost::Host::Create(hostOptions, made, error))) {
    Say("the settings file cannot be used: " + error);
    return E_INVALIDARG;
  }
  CubeHost::Host& host = *made;
  if (!options.settings.empty()) Say("the project's settings come from " + options.settings);
  GiveHostKeyManager(host);
  GUID projectId{};
  host.Settings()->GetProjectId(&projectId);
  Say("initialising it for project " + Utf8(ZrBase::Guid2RegistryString(projectId)) + " with role 47");
  host.Calls().ClearLog();
  const HRESULT init = component->Init(host.Root(), ComponentRole::kCubeServer, &projectId);
  for (const CubeHost::HostCallRecord& call : host.Calls().Calls()) {
    Say("  the component asked the host: " + call.interfaceName + " " + std::to_string(call.operation) + " " +
        call.method + "(" + call.arguments + ")");
  }
  if (SUCCEEDED(init)) {
    Say("initialisation succeeded: " + CodeText(init));
    ReportProjectFolders(std::filesystem::current_path());
    const std::u16string cubeDirectory = host.Settings()->TextSetting(ProjectSetting::kCubeDirectory);
    if (!cubeDirectory.empty()) ReportProjectFolders(Utf8(cubeDirectory));
  } else if (init == LYRCOM_E_NOTINITIALIZED) {
    Say("initialisation failed: " + CodeText(init) +
        " - the component could not start its cube manager (the module's log says why)");
  } else {
    Say("initialisation failed: " + CodeText(init));
  }
  if (FAILED(init)) ReportErrorInfo();
  component->Uninit();
  component.Reset();
  Say("uninitialised and released the component");
  return init;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(stderr, "usage: cubehost --library <path to libCubeServer.so> [--settings <file>]\n");
    return kUsage;
  }
  const std::string library = std::filesystem::absolute(options.library).string();
  if (!options.settings.empty()) options.settings = std::filesystem::absolute(options.settings).string();
  const std::string folder = MakeWorkingFolder();
  if (folder.empty() || chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "cubehost: cannot make a working folder\n");
    return kModuleFailed;
  }
  const std::string registryFile = folder + "/registry.ini";
  setenv("CUBESERVER_REGISTRY", registryFile.c_str(), 1);
  Say("working folder " + folder);

  LoadedModule module;
  if (!module.Load(library)) {
    const char* why = dlerror();
    Say("cannot load " + library + (why ? std::string(": ") + why : std::string(": an export is missing")));
    return kModuleFailed;
  }
  Say("loaded " + library);

  const HRESULT registered = module.registerServer();
  if (FAILED(registered)) {
    Say("DllRegisterServer failed: " + CodeText(registered));
    return kModuleFailed;
  }
  ReportRegistration(registryFile);

  bool created = false;
  const HRESULT init = RunComponent(module, options, created);
  if (!created) return kModuleFailed;

  const HRESULT unload = module.canUnloadNow();
  Say("DllCanUnloadNow answers " + CodeText(unload) + (unload == S_OK ? ": nothing holds the module" : ""));
  dlclose(module.handle);
  Say("unloaded the module");
  return SUCCEEDED(init) ? 0 : kInitRefused;
}
