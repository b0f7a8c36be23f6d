/*
 * Carries one run from start to shut-down in the current folder: the component is created, the
 * host made, the cluster service hung into the host, the component initialised against that host,
 * and then the node joins the cluster. The vector of cube reports ties the later steps together:
 * an earlier run's catalogue or the main job fills it, and the views, the swapping figures, the
 * new catalogue and the final tables read it. The order is part of the design, since the component
 * finds the cluster service while it initialises, and the join needs the admin interface of an
 * initialised component. A failed join or a missing key manager is said and the run goes on, while
 * a failed creation, host or initialisation ends it.
 */
#include "host/cubehost_run.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/include/cube_admin_interfaces.h"
#include "host/cubehost_admin.h"
#include "host/cluster_definitions.h"
#include "host/cube_source_reads.h"
#include "host/cubehost_print.h"
#include "host/redis_cluster_service.h"
#include "host/server_object.h"
#include "platform/base/computer_name.h"
#include "platform/base/utf.h"
#include "host/main_job_catalog.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"
#include "platform/encryption/key_manager.h"

namespace CubeHost {
namespace {

namespace fs = std::filesystem;

// The key manager of the host, from CUBESERVER_KEY_FILE when it is set.
void GiveHostKeyManager(Host& host) {
  // Having no key manager does not stop the run: both failing paths say so and leave the host
  // without one.
  if (getenv(KeyManager::kKeyFileVariable) == nullptr) {
    Say("the host has no key manager (CUBESERVER_KEY_FILE is not set)");
    return;
  }
  KeyManager::KeyManager* keyManager = nullptr;
  ZrBase::Message error;
  if (FAILED(KeyManager::KeyManager::CreateFromEnvironment(&keyManager, &error))) {
    Say("the host has no key manager: " + error.GetFullTextUTF8());
    return;
  }
  host.Server()->SetKeyManager(keyManager);
  // CreateFromEnvironment gave this function a reference of its own; it is dropped once the host
  // has the key manager, and would leak without this call.
  keyManager->Release();
  Say("the host hands out the key manager of CUBESERVER_KEY_FILE");
}

// The nodes of a cluster share their report definitions under the UNC root,
// as the servers of a cluster share their project's metadata.
void ShareClusterDefinitions(Host& host) {
  const char* uncRoot = std::getenv("CUBESERVER_UNC_ROOT");
  if (uncRoot == nullptr) {
    Say("CUBESERVER_UNC_ROOT is not set: this node knows only its own report definitions");
    return;
  }
  // Both callbacks share this object, and the host keeps them after this function has returned, so
  // they hold it by shared pointer and not by reference.
  auto shared = std::make_shared<const ClusterDefinitions>(fs::path(uncRoot) / kClusterDefinitionsFolder);
  host.ShareDefinitions(
      [shared](const ReportDefinitionFields& fields) {
        // A definition that cannot be written to the shared folder is only reported;
        // Host::AddDefinition still registers it on this node.
        if (std::string error; !shared->Write(fields, error)) Say("the cluster's definitions: " + error);
      },
      [shared](const GUID& id, ReportDefinitionFields& fields) { return shared->Read(id, fields); });
}

}  // namespace

// The host for the project: the given settings file, or one written here.
std::unique_ptr<Host> MakeHost(const CubehostOptions& options) {
  // The memory limit reaches the host in one of two ways: written into a new settings file when
  // none was given, or laid over the values of the given file.
  HostOptions hostOptions = MainJobHostOptions(options.settings);
  if (options.settings.empty()) {
    hostOptions.settingsFile = (fs::current_path() / "project.settings").string();
    // A cluster node keeps its cubes in its folder under the shared UNC
    // root, where the other nodes read them as \\<node>\ClusterCube.
    const char* uncRoot = std::getenv("CUBESERVER_UNC_ROOT");
    // Both conditions are needed for the shared place. With a root of /unc and a node named N1 the
    // cubes go to /unc/N1/ClusterCube; without a cluster or a root they go to "cubes" in the
    // current folder.
    const fs::path cubes = !options.cluster.empty() && uncRoot != nullptr
                               ? fs::path(uncRoot) / ZrBase::WideCharToUTF8(ZrBase::GetComputerName()) / "ClusterCube"
                               : fs::current_path() / "cubes";
    std::string error;
    if (!WriteMainJobSettings(hostOptions.settingsFile, cubes, options.memoryLimitMB, &error)) {
      Say("the settings file cannot be written: " + error);
      return nullptr;
    }
  } else if (options.memoryLimitMB != 0) {
    // The Host constructor applies these numbers after those of the file, so the command line wins
    // over a limit set there.
    hostOptions.settings.numbers[ProjectSetting::kMaxCubeMemoryMB] = static_cast<LONG>(options.memoryLimitMB);
  }
  std::unique_ptr<Host> host;
  std::string error;
  if (FAILED(Host::Create(hostOptions, host, error))) {
    Say("the settings file cannot be used: " + error);
    return nullptr;
  }
  Say("the project's settings come from " + hostOptions.settingsFile);
  if (options.memoryLimitMB != 0) {
    Say("the cubes' memory limit is " + std::to_string(options.memoryLimitMB) + " MB (setting " +
        std::to_string(ProjectSetting::kMaxCubeMemoryMB) + ")");
  }
  GiveHostKeyManager(*host);
  return host;
}

// Traced, the host calls the component made since the log was cleared.
void TraceHostCalls(const Host& host, bool trace) {
  if (!trace) return;
  for (const HostCallRecord& call : host.Calls().Calls()) {
    Say("  the component asked the host: " + call.interfaceName + " " + std::to_string(call.operation) + " " +
        call.method + "(" + call.arguments + ")");
  }
}

HRESULT StartComponent(ComponentSession& component, Host& host, bool trace) {
  GUID projectId{};
  host.Settings()->GetProjectId(&projectId);
  Say("initialising it for project " + Utf8Text(ZrBase::Guid2RegistryString(projectId)) + " with role 47");
  // Clearing the log here, with nothing between it and Init that is meant to be traced, limits the
  // trace below to the calls Init makes.
  host.Calls().ClearLog();
  const HRESULT init = component.Init(host);
  TraceHostCalls(host, trace);
  if (FAILED(init)) {
    Say("initialisation failed: " + CodeText(init) +
        (init == LYRCOM_E_NOTINITIALIZED ? " - the component could not start its cube manager (the module's log says why)"
                                         : ""));
    // The error information belongs to the thread and later COM calls may replace it, so it is
    // printed before Uninit. The caller gets the code of Init, not that of Uninit.
    PrintErrorInfo();
    component.Uninit();
    Say("uninitialised and released the component");
    return init;
  }
  Say("initialisation succeeded: " + CodeText(init) + (trace ? "" : " (--trace shows the host calls it made)"));
  return init;
}

ZrCOM::ComPtr<RedisClusterService> MakeCluster(Host& host, const CubehostOptions& options) {
  // The null pointer tells RunCubehost that the node runs alone; it then skips the join and the
  // stop.
  if (options.cluster.empty()) return {};
  RedisClusterSettings settings;
  settings.address = options.cluster;
  settings.nodeName = ZrBase::GetComputerName();
  settings.passwordFile = options.clusterPasswordFile;
  // The file named on the command line wins over the environment variable. With neither, the path
  // stays empty.
  if (settings.passwordFile.empty()) {
    if (const char* file = std::getenv("CUBESERVER_CLUSTER_PASSWORD_FILE")) settings.passwordFile = file;
  }
  // Any path that is no UNC path lets the others read this node's cubes at
  // \\<node>\ClusterCube\Server_<node>_P<project>.
  settings.announcedPath = u"default";
  settings.say = [](const std::string& text) { Say("cluster: " + text); };
  ZrCOM::ComPtr<RedisClusterService> cluster = MakeRedisClusterService(host.SharedCalls(), settings);
  // This has to happen before StartComponent, because the manager looks for the cluster service
  // during its initialisation. Nothing is joined yet; JoinCluster starts the service.
  host.Server()->SetClusterHost(cluster->Unknown());
  ShareClusterDefinitions(host);
  Say("node " + ZrBase::WideCharToUTF8(settings.nodeName) + " joins the cluster of " + options.cluster);
  return cluster;
}

void JoinCluster(RedisClusterService& cluster, const ComponentSession& component, Host& host) {
  GUID projectId{};
  host.Settings()->GetProjectId(&projectId);
  ZrCOM::ComPtr<ICLYRCubeAdmin> admin;
  // Both ways of failing below return without a result, so the caller carries on with its job as a
  // node on its own.
  if (FAILED(component.GetCubeAdmin(admin.Receive())) || !admin) {
    Say("the cluster cannot be joined: the component gives no admin interface; this node runs alone");
    return;
  }
  // The callback holds its own reference to the admin interface, which keeps the interface alive
  // as long as the service keeps the callback.
  const auto deliver = [admin](LONG count, const std::u16string& sender, const ULONG* codes,
                               ICLYRCubeInfo* const* infos, IUnknown* const* prompts) {
    return admin->ReceiveClusterCubeChange(count, sender.c_str(), codes, infos, prompts);
  };
  const auto membership = [admin](const std::vector<std::u16string>& names,
                                  const std::vector<ZrCOM::ComPtr<ICLYRClusterNodeInfo>>& infos) {
    // The manager takes plain arrays, so these vectors collect borrowed pointers into `names` and
    // `infos`, valid for the length of the call. Entries pair up by position, which requires at
    // least as many infos as names.
    std::vector<LPCOLESTR> rawNames;
    std::vector<ICLYRClusterNodeInfo*> rawInfos;
    for (size_t at = 0; at < names.size(); ++at) {
      rawNames.push_back(names[at].c_str());
      rawInfos.push_back(infos[at].Get());
    }
    admin->UpdateClusterMembership(static_cast<LONG>(names.size()), rawNames.data(), rawInfos.data());
  };
  std::string error;
  // From here on the callbacks may be called, which is why the component must be fully initialised
  // before.
  if (!cluster.Start(projectId, deliver, error, {}, membership)) {
    Say("the cluster cannot be joined: " + error + "; this node runs alone");
    return;
  }
  Say("joined the cluster");
}

namespace {

// Adds up bytes first and converts once, so small remainders are not lost: two cubes of 1,536
// bytes give 3 KB, where rounding each would give 2. Reports that were not published count as
// nothing.
uint64_t CubesKB(const std::vector<CubeReport>& reports) {
  uint64_t bytes = 0;
  for (const CubeReport& report : reports) bytes += report.Published() ? report.bytes : 0;
  return bytes >> 10;
}

// The cube reports are executed and published, then served as views.
bool RunMainJob(ICLYRProcess& process, Host& host, const CubehostOptions& options, std::vector<CubeReport>& reports) {
  const std::vector<UserSessionFields> users = MainJobUsers();
  Say("executing " + std::to_string(options.size.cubes) + " cube reports of " + std::to_string(options.size.rows) +
      " rows each for " + std::to_string(users.size()) + " users");
  const bool executed = ExecuteCubeReports(process, host, options.size, users, reports, Say);
  size_t published = 0;
  for (const CubeReport& report : reports) published += report.Published() ? 1 : 0;
  Say("published " + std::to_string(published) + " of " + std::to_string(reports.size()) + " cubes (" +
      std::to_string(CubesKB(reports)) + " KB of data)");
  // The views are asked even if some reports failed, so that the published cubes are still
  // exercised. Success needs both halves: each report executed and each view served.
  const ViewsServed views = ServeViews(process, host, users, reports, options.size.progressEvery, Say);
  PrintViews(views);
  return executed && views.served == views.asked;
}

// The views of the reports an earlier run published, served from the
// cubes the component restored from its index files.
bool RunRestart(ICLYRProcess& process, Host& host, const CubehostOptions& options, std::vector<CubeReport>& reports) {
  const std::vector<UserSessionFields> users = MainJobUsers();
  // The host was made for this run and does not hold the earlier run's definitions; they are
  // registered from the catalogue before the first view asks for them.
  RegisterDefinitions(host, reports);
  Say("restart: serving the views of " + std::to_string(reports.size()) +
      " cube reports of the earlier run from the restored cubes, for " + std::to_string(users.size()) + " users");
  const ViewsServed views = ServeViews(process, host, users, reports, options.size.progressEvery, Say);
  PrintViews(views);
  // With no reports, 0 of 0 views would compare as equal, so an empty record is ruled out
  // separately.
  return views.served == views.asked && !reports.empty();
}

// The views of another node's cube reports, served from that node's cubes
// once this node has pooled them as foreign cubes. The other node's record
// appears after it published its cubes; their announcements arrive on this
// node's own thread, so each round of views is asked again, within a bound,
// until every view is served.
bool RunViewsOf(ICLYRProcess& process, Host& host, const CubehostOptions& options, const std::string& catalog) {
  std::vector<CubeReport> reports;
  // One deadline covers both waits, for the record and for the views: if the record appears after
  // 20 seconds, 10 are left for the rounds of views.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string error;
  // Reading comes before the look at the clock, so at least one attempt is made even if the time
  // is short.
  while (!ReadCatalog(catalog, reports, error)) {
    if (std::chrono::steady_clock::now() > until) {
      Say("the other node's record of its cube reports cannot be read: " + error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::vector<UserSessionFields> users = MainJobUsers();
  RegisterDefinitions(host, reports);
  // Taken once, ahead of the first round, and used for the figures after the last one, so the
  // page-ins are not measured round by round.
  const SwapMark mark = TakeSwapMark(host);
  Say("serving the views of " + std::to_string(reports.size()) + " cube reports of another node (" + catalog +
      ") for " + std::to_string(users.size()) + " users");
  for (;;) {
    // Refusals are expected while announcements are still on their way. They are collected per
    // round and printed for the last round alone, which keeps the earlier ones out of the output.
    std::vector<std::string> refusals;
    const ViewsServed views =
        ServeViews(process, host, users, reports, options.size.progressEvery,
                   [&refusals](const std::string& line) { refusals.push_back(line); });
    // The clock is checked after a round and does not interrupt one, so the final round may end
    // somewhat past the deadline.
    const bool last = views.served == views.asked || std::chrono::steady_clock::now() > until;
    if (last) {
      for (const std::string& line : refusals) Say(line);
      PrintViews(views);
      const Swapping swapping = ReadSwapping(host, mark, reports);
      for (const CubeReport& report : reports) {
        Say("  " + ZrBase::WideCharToUTF8Lossy(report.name) + ": " + std::to_string(report.hits) +
            " views served from the other node's cube " + Utf8Text(ZrBase::Guid2RegistryString(report.cubeId)) +
            ", paged in here " + std::to_string(swapping.pageInsOf.count(report.cubeId) != 0 ? swapping.pageInsOf.at(report.cubeId) : 0) +
            " times");
      }
      // A record without reports leads to no views asked; that ends the loop at once but does not
      // count as success.
      return views.served == views.asked && views.asked != 0;
    }
    // The hits start again from zero, so that the figures printed at the end belong to the last
    // round and not to the sum of the attempts.
    for (CubeReport& report : reports) report.hits = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

RunOutcome RunCubehost(const LoadedModule& module, const CubehostOptions& options) {
  const std::string catalog = (fs::current_path() / kCatalogFileName).string();
  std::vector<CubeReport> reports;
  // The catalogue is read before the component is created, so a restart with no earlier run ends
  // here without starting anything.
  if (options.restart) {
    std::string error;
    if (!ReadCatalog(catalog, reports, error)) {
      Say("restart: " + error);
      return RunOutcome::kNoEarlierRun;
    }
    Say("restart: the earlier run left " + std::to_string(reports.size()) + " published cube reports in " + catalog);
  }

  ComponentSession component;
  HRESULT hr = component.Create(module);
  if (FAILED(hr)) {
    Say("creating the cube-server component failed: " + CodeText(hr));
    return RunOutcome::kNotCreated;
  }
  Say("created the cube-server component; it reports role " + std::to_string(component.Role()));
  std::unique_ptr<Host> made = MakeHost(options);
  // A host that cannot be made shares its outcome with a refused initialisation; the reason was
  // already said by MakeHost.
  if (!made) return RunOutcome::kInitRefused;
  Host& host = *made;
  const ZrCOM::ComPtr<RedisClusterService> cluster = MakeCluster(host, options);
  if (FAILED(StartComponent(component, host, options.trace))) return RunOutcome::kInitRefused;
  if (cluster) {
    // The nodes share the project's metadata: the other nodes' reports whose
    // record is there already are known before this node reads their tables,
    // so that their cubes can be paged in at the join.
    for (const std::string& other : options.viewsOf) {
      std::vector<CubeReport> known;
      std::string unread;
      // A record that cannot be read yet is passed over silently, since RunViewsOf waits for it
      // later. The list read here serves the registration alone and is then dropped; RunViewsOf
      // reads the record afresh.
      if (ReadCatalog(other, known, unread)) RegisterDefinitions(host, known);
    }
    JoinCluster(*cluster.Get(), component, host);
  }
  const fs::path projectFolder = ProjectFolder(host);
  Say("  the cube manager keeps the project's cubes in " + projectFolder.string());

  // Set before any job, so that the swapping figures below span the job, the reading of its cubes
  // and the views of other nodes' reports.
  const SwapMark mark = TakeSwapMark(host);
  bool done = true;
  // A restart takes precedence over the main job. A node given other nodes' records but no cube
  // count runs neither: its reports stay empty, and its outcome rests on the views of those
  // records.
  if (options.restart) {
    done = RunRestart(*component.Process(), host, options, reports);
  } else if (options.viewsOf.empty() || options.cubesGiven) {
    done = RunMainJob(*component.Process(), host, options, reports);
    // The call stands left of && on purpose: the cubes are read even when the job has already
    // failed. The loop over the other nodes' records below does the same.
    done = ReadCubesOfMainJob(module, component, host, reports, Say) && done;
  }
  std::string error;
  // The record is there before the views of other nodes' reports, which
  // those nodes may be waiting for in turn.
  if (!WriteCatalog(catalog, reports, error)) Say(error);
  for (const std::string& other : options.viewsOf) {
    done = RunViewsOf(*component.Process(), host, options, other) && done;
  }
  const Swapping swapping = ReadSwapping(host, mark, reports);
  PrintSwapping(swapping, options.memoryLimitMB, CubesKB(reports));
  // Lingering comes while the component is still initialised and the cluster service has not been
  // stopped, since the other nodes depend on both to find this node's cubes.
  if (options.linger) Linger(component, host, options, reports, cluster.Get());

  // The shut-down persists the cubes and writes the index files.
  if (cluster) cluster->Stop();
  hr = component.Uninit();
  Say("uninitialised and released the component: " + CodeText(hr));
  // Printed after the shut-down, because the tables look for files on disk that Uninit writes. The
  // swapping figures are the ones measured before it.
  PrintCubes(reports, projectFolder, swapping, options.restart);
  PrintFiles(projectFolder);
  Say("the host's record of the cube reports: " + catalog);
  return done ? RunOutcome::kDone : RunOutcome::kJobFailed;
}

}  // namespace CubeHost
