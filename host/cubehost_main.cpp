// cubehost: loads libCubeServer.so the way a business-intelligence host does
// and drives it through the host stand-in.
//
//   cubehost --library <path to libCubeServer.so> [--settings <project settings file>]
//            [--cubes N] [--rows N] [--memory-limit-mb N]
//
// It works in a fresh working folder (printed), whose registry file receives
// the module's class registration. Then it creates the cube-server component
// through the registered class's factory and initialises it for the stand-in's
// project with role 47. Without --settings it writes the project's settings
// file itself (cube folder under the working folder; --memory-limit-mb as the
// cubes' memory limit). Then it runs the main job through the component's
// processing entry: it executes --cubes cube reports of --rows rows each
// (0x1004 -> 0x1000, the host runs the job, 0x1005 -> 0x2000), serves a view
// of every cube to every user (0x1004 -> 0x1000, linked to the cube), prints
// the cubes, the views served and the files, shuts the component down and
// unloads the module, saying at each step what happened. Exit status: 0 when
// every step succeeded, 2 for a usage error, 3 when the module could not be
// loaded, registered or created, 4 when the component refused its
// initialisation, 5 when a cube report or a view was not answered.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "CubeServer/include/component_interfaces.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/module_exports.h"
#include "CubeServer/include/status_codes.h"
#include "host/host.h"
#include "platform/base/computer_name.h"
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
constexpr int kJobFailed = 5;

namespace RI = ReportInstanceValue;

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
  uint32_t cubes = 6;
  uint64_t rows = 20000;
  int64_t memoryLimitMB = -1;  // -1: not given
};

// A whole number of at least `minimum` from `text`.
bool ParseNumber(std::string_view text, uint64_t minimum, uint64_t maximum, uint64_t& value) {
  if (text.empty() || text.size() > 12) return false;
  uint64_t parsed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<uint64_t>(c - '0');
  }
  if (parsed < minimum || parsed > maximum) return false;
  value = parsed;
  return true;
}

bool ParseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--library" && i + 1 < argc) {
      options.library = argv[++i];
    } else if (argument == "--settings" && i + 1 < argc) {
      options.settings = argv[++i];
    } else if (argument == "--cubes" && i + 1 < argc) {
      uint64_t value = 0;
      if (!ParseNumber(argv[++i], 1, 10000, value)) return false;
      options.cubes = static_cast<uint32_t>(value);
    } else if (argument == "--rows" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 1, 100000000, options.rows)) return false;
    } else if (argument == "--memory-limit-mb" && i + 1 < argc) {
      uint64_t value = 0;
      if (!ParseNumber(argv[++i], 1, 1000000, value)) return false;
      options.memoryLimitMB = static_cast<int64_t>(value);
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

constexpr GUID kConnectionId = ZrCOM::MakeGuid("6D4F81A3-BE50-4279-8146-AF805EBD3294");
constexpr GUID kSharedLogin = ZrCOM::MakeGuid("7E5092B4-CF61-438A-9257-B091AFCE43A5");

// The users who run the cube reports in turn and each view every cube.
std::vector<CubeHost::UserSessionFields> Users() {
  const std::pair<GUID, std::u16string> people[] = {
      {ZrCOM::MakeGuid("9A72B4D6-E183-4AAC-B479-D2B3C1E065C7"), u"alice"},
      {ZrCOM::MakeGuid("AB83C5E7-F294-4BBD-858A-E3C4D2F176D8"), u"bob"},
      {ZrCOM::MakeGuid("BC94D6F8-03A5-4CCE-969B-F4D5E3A287E9"), u"carol"},
  };
  std::vector<CubeHost::UserSessionFields> users;
  for (const auto& [id, name] : people) {
    CubeHost::UserSessionFields user;
    user.userId = id;
    user.ownerName = name;
    user.displayName = name;
    user.connectionLogins = {{kConnectionId, kSharedLogin}};
    users.push_back(std::move(user));
  }
  return users;
}

// One cube report of the main job and what became of it.
struct CubeRun {
  GUID reportId{};
  std::u16string reportName;
  std::u16string owner;
  ZrCOM::ComPtr<CubeHost::ReportInstance> instance;
  HRESULT processed = E_FAIL;  // 0x1004
  LONG stateAfterProcess = 0;
  HRESULT updated = E_FAIL;  // 0x1005
  LONG stateAfterUpdate = 0;
  GUID cubeId{};
  uint64_t bytes = 0;
  uint32_t hits = 0;
};

std::string StateText(LONG state) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<uint32_t>(state));
  return hex;
}

std::string GuidText(const GUID& id) { return Utf8(ZrBase::Guid2String(id)); }

// The cube file's name part: the id's 32 hexadecimal digits.
std::string CubeFileStem(const GUID& id) {
  std::string stem;
  for (char c : GuidText(id)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) stem += static_cast<char>(std::toupper(c));
  }
  return stem;
}

void Progress(const char* what, size_t done, size_t total) {
  if (total < 20) return;
  const size_t step = total / 10;
  if (done == total || done % step == 0) Say("  " + std::string(what) + " " + std::to_string(done) + "/" +
                                             std::to_string(total));
}

HRESULT ProcessInstance(ICLYRProcess& process, CubeHost::Host& host, CubeHost::ReportInstance* instance) {
  ZrCOM::ComPtr<CubeHost::HostJob> job = host.MakeJob(instance);
  return process.Process(nullptr, job.Get());
}

// The host's job for each cube report: the component answers its request
// (0x1004), the host runs it (the instance holds its data table), and hands
// it back executed (0x1005) to be published.
bool ExecuteCubeReports(ICLYRProcess& process, CubeHost::Host& host, const Options& options,
                        const std::vector<CubeHost::UserSessionFields>& users, std::vector<CubeRun>& runs) {
  bool allDone = true;
  for (uint32_t i = 0; i < options.cubes; ++i) {
    CubeRun run;
    if (FAILED(CoCreateGuid(&run.reportId))) return false;
    run.reportName = u"Sales " + ZrBase::UTF8ToWideChar(std::to_string(i + 1));
    CubeHost::ReportDefinitionFields definition;
    definition.info.id = run.reportId;
    definition.info.name = run.reportName;
    host.AddDefinition(std::move(definition));

    const CubeHost::UserSessionFields& user = users[i % users.size()];
    run.owner = user.ownerName;
    CubeHost::ReportInstanceSpec spec;
    spec.executionType = RI::kExecutionCubeReport;
    spec.stateCode = RI::kStateCubeWanted;
    spec.cubeOptionFlags = 0x1;
    spec.definitionId = run.reportId;
    spec.viewReportId = run.reportId;
    spec.jobId = static_cast<LONG>(100 + i);
    spec.user = user;
    spec.promptAnswers = {{u"Region", u"North"}};
    spec.dataRows = options.rows;
    spec.seed = i + 1;
    run.instance = host.MakeReportInstance(spec);

    run.processed = ProcessInstance(process, host, run.instance.Get());
    run.stateAfterProcess = run.instance->StateCode();
    run.cubeId = run.instance->CubeInstanceId();
    if (SUCCEEDED(run.processed) && run.stateAfterProcess == RI::kStateCubeProcessed) {
      // The host has run the job: the instance holds its rows.
      run.bytes = run.instance->Table() ? run.instance->Table()->ByteCount() : 0;
      run.instance->SetState(0, RI::kStateCubeReportExecuted, 0, 0, 0);
      run.updated = ProcessInstance(process, host, run.instance.Get());
      run.stateAfterUpdate = run.instance->StateCode();
    }
    const bool published = SUCCEEDED(run.updated) && run.stateAfterUpdate == RI::kStateCubeUpdated;
    if (!published) {
      allDone = false;
      Say("  cube report " + Utf8(run.reportName) + ": request " + CodeText(run.processed) + ", state " +
          StateText(run.stateAfterProcess) + "; publish " + CodeText(run.updated) + ", state " +
          StateText(run.stateAfterUpdate));
    }
    runs.push_back(std::move(run));
    Progress("cube reports executed", runs.size(), options.cubes);
  }
  return allDone;
}

// Every user asks for a view of every cube's report with the same prompt
// answers; a view is served from a cube when the component linked it to that
// cube. Returns the views served.
size_t ServeViews(ICLYRProcess& process, CubeHost::Host& host, const std::vector<CubeHost::UserSessionFields>& users,
                  std::vector<CubeRun>& runs, std::chrono::nanoseconds& spent, size_t& asked) {
  size_t served = 0;
  const size_t total = users.size() * runs.size();
  asked = 0;
  spent = std::chrono::nanoseconds(0);
  for (const CubeHost::UserSessionFields& user : users) {
    for (CubeRun& run : runs) {
      CubeHost::ReportInstanceSpec spec;
      spec.executionType = RI::kExecutionView;
      spec.stateCode = RI::kStateCubeWanted;
      spec.viewReportId = run.reportId;
      spec.user = user;
      spec.promptAnswers = {{u"Region", u"North"}};
      ZrCOM::ComPtr<CubeHost::ReportInstance> view = host.MakeReportInstance(spec);
      const auto start = std::chrono::steady_clock::now();
      const HRESULT hr = ProcessInstance(process, host, view.Get());
      spent += std::chrono::steady_clock::now() - start;
      ++asked;
      const GUID linked = view->LinkedCubeInstanceId();
      if (SUCCEEDED(hr) && view->StateCode() == RI::kStateCubeProcessed && linked != GUID_NULL &&
          linked == run.cubeId && !view->LinkedInstances().empty()) {
        ++served;
        ++run.hits;
      } else {
        Say("  the view of " + Utf8(run.reportName) + " for " + Utf8(user.ownerName) + " was not served from its cube: " +
            CodeText(hr) + ", state " + StateText(view->StateCode()));
      }
      Progress("views asked", asked, total);
    }
  }
  return served;
}

// The cube and info files of each cube in the cube manager's project folder.
void ReportCubes(const std::vector<CubeRun>& runs, const std::filesystem::path& projectFolder) {
  Say("the cubes:");
  std::printf("  %-36s  %-10s  %-6s  %10s  %-32s  %4s\n", "cube id", "report", "owner", "size KB", "status", "hits");
  for (const CubeRun& run : runs) {
    std::string status;
    if (SUCCEEDED(run.updated) && run.stateAfterUpdate == RI::kStateCubeUpdated) {
      status = "published (" + StateText(run.stateAfterUpdate) + ")";
    } else {
      status = "not published (" + CodeText(SUCCEEDED(run.processed) ? run.updated : run.processed) + ")";
    }
    std::error_code error;
    const std::string stem = CubeFileStem(run.cubeId);
    const bool cubeFile = run.cubeId != GUID_NULL && std::filesystem::exists(projectFolder / (stem + ".cube"), error);
    const bool infoFile = run.cubeId != GUID_NULL && std::filesystem::exists(projectFolder / (stem + "_info.cube"), error);
    status += cubeFile && infoFile ? ", on disk" : (cubeFile || infoFile ? ", files incomplete" : ", no files");
    std::printf("  %-36s  %-10s  %-6s  %10llu  %-32s  %4u\n",
                run.cubeId == GUID_NULL ? "(none)" : GuidText(run.cubeId).c_str(), Utf8(run.reportName).c_str(),
                Utf8(run.owner).c_str(), static_cast<unsigned long long>(run.bytes >> 10), status.c_str(), run.hits);
  }
}

void ReportFiles(const std::filesystem::path& projectFolder) {
  std::error_code error;
  uint64_t bytes = 0;
  size_t files = 0;
  for (auto entry = std::filesystem::directory_iterator(projectFolder, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (!entry->is_regular_file()) continue;
    ++files;
    bytes += entry->file_size(error);
  }
  Say("the files: " + std::to_string(files) + " files, " + std::to_string(bytes >> 10) + " KB in " +
      projectFolder.string());
}

// How many times the component called the host's `method`.
size_t CountCalls(const CubeHost::Host& host, std::string_view method) {
  size_t count = 0;
  for (const CubeHost::HostCallRecord& call : host.Calls().Calls()) {
    if (call.method == method) ++count;
  }
  return count;
}

// Asks the component's processing entry for the main job: cube reports, then
// views from their cubes. False when a report or a view was not answered.
bool RunMainJob(ICLYRComponent& component, CubeHost::Host& host, const Options& options,
                const std::filesystem::path& projectFolder) {
  ZrCOM::ComPtr<ICLYRProcess> process;
  const HRESULT hr = component.QueryInterface(IID_OF<ICLYRProcess>(), reinterpret_cast<void**>(process.Receive()));
  if (FAILED(hr)) {
    Say("the component has no processing entry: " + CodeText(hr));
    return false;
  }
  const std::vector<CubeHost::UserSessionFields> users = Users();
  Say("executing " + std::to_string(options.cubes) + " cube reports of " + std::to_string(options.rows) +
      " rows each for " + std::to_string(users.size()) + " users");
  std::vector<CubeRun> runs;
  const bool executed = ExecuteCubeReports(*process.Get(), host, options, users, runs);
  size_t published = 0;
  uint64_t totalBytes = 0;
  for (const CubeRun& run : runs) {
    if (SUCCEEDED(run.updated) && run.stateAfterUpdate == RI::kStateCubeUpdated) ++published;
    totalBytes += run.bytes;
  }
  Say("published " + std::to_string(published) + " of " + std::to_string(runs.size()) + " cubes (" +
      std::to_string(totalBytes >> 10) + " KB of data)");

  const size_t loadsBefore = CountCalls(host, "CreateReportInstance");
  std::chrono::nanoseconds spent{};
  size_t asked = 0;
  const size_t served = ServeViews(*process.Get(), host, users, runs, spent, asked);
  const size_t loads = CountCalls(host, "CreateReportInstance") - loadsBefore;
  const double micros = static_cast<double>(spent.count()) / 1000.0;
  char speed[160];
  std::snprintf(speed, sizeof speed, "%.1f us per view on average, %.0f views per second", asked ? micros / asked : 0.0,
                micros > 0 ? asked * 1e6 / micros : 0.0);
  Say("served " + std::to_string(served) + " of " + std::to_string(asked) + " views from cubes; " + speed);
  Say("while serving, the component asked the host for " + std::to_string(loads) +
      " report instances to load cubes from their files");
  ReportCubes(runs, projectFolder);
  ReportFiles(projectFolder);
  return executed && served == asked;
}

// Creates the component through the class factory, initialises it with role
// 47, then shuts it down. Returns the initialisation's result.
HRESULT RunComponent(LoadedModule& module, const Options& options, bool& created, bool& jobDone) {
  created = false;
  jobDone = false;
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
  hostOptions.project.connectionIds = {kConnectionId};
  hostOptions.project.connectionReferenceId = ZrCOM::MakeGuid("CDA5E709-14B6-4DDF-A7AC-05E6F4B398FA");
  if (hostOptions.settingsFile.empty()) {
    // The project's own settings: cubes under the working folder, and the
    // cubes' memory limit when one is asked for.
    hostOptions.settingsFile = (std::filesystem::current_path() / "project.settings").string();
    std::ofstream file(hostOptions.settingsFile);
    file << "# the project's cube settings\n"
         << ProjectSetting::kCubeDirectory << " = " << (std::filesystem::current_path() / "cubes").string() << "\n";
    if (options.memoryLimitMB > 0) file << ProjectSetting::kMaxCubeMemoryMB << " = " << options.memoryLimitMB << "\n";
    if (!file) {
      Say("cannot write the settings file " + hostOptions.settingsFile);
      return E_FAIL;
    }
  } else if (options.memoryLimitMB > 0) {
    hostOptions.settings.numbers[ProjectSetting::kMaxCubeMemoryMB] = static_cast<LONG>(options.memoryLimitMB);
  }
  std::unique_ptr<CubeHost::Host> made;
  std::string error;
  if (FAILED(CubeHost::Host::Create(hostOptions, made, error))) {
    Say("the settings file cannot be used: " + error);
    return E_INVALIDARG;
  }
  CubeHost::Host& host = *made;
  Say("the project's settings come from " + hostOptions.settingsFile);
  if (options.memoryLimitMB > 0) {
    Say("the cubes' memory limit is " + std::to_string(options.memoryLimitMB) + " MB (setting " +
        std::to_string(ProjectSetting::kMaxCubeMemoryMB) + ")");
  }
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
    const std::filesystem::path projectFolder =
        std::filesystem::path(cubeDirectory.empty() ? std::string("Cube") : Utf8(cubeDirectory)) /
        ("Server_" + Utf8(ZrBase::GetComputerName()) + "_P" + Utf8(ZrBase::Guid2String(projectId)));
    jobDone = RunMainJob(*component.Get(), host, options, projectFolder);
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
    std::fprintf(stderr,
                 "usage: cubehost --library <path to libCubeServer.so> [--settings <file>] [--cubes N] [--rows N]"
                 " [--memory-limit-mb N]\n");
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
  bool jobDone = false;
  const HRESULT init = RunComponent(module, options, created, jobDone);
  if (!created) return kModuleFailed;

  const HRESULT unload = module.canUnloadNow();
  Say("DllCanUnloadNow answers " + CodeText(unload) + (unload == S_OK ? ": nothing holds the module" : ""));
  dlclose(module.handle);
  Say("unloaded the module");
  if (FAILED(init)) return kInitRefused;
  return jobDone ? 0 : kJobFailed;
}
