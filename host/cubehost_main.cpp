// cubehost: loads libCubeServer.so the way a business-intelligence host does
// and drives it through the host stand-in.
//
//   cubehost --library <path to libCubeServer.so> [--settings <project settings file>]
//            [--cubes N] [--rows N] [--memory-limit-mb N] [--progress N]
//            [--work-folder DIR] [--restart]
//            [--cluster ADDRESS [--node NAME] [--cluster-password-file FILE]]
//
// With --cluster the node joins the cluster of the Redis server at ADDRESS
// (see README, "Cluster"); without it the node runs alone. With --linger it
// stays joined after its job (or its admin commands) and runs the admin
// commands of each line of its standard input until the input closes.
//
// It works in a working folder (a fresh one unless --work-folder names one),
// whose registry file receives the module's class registration. It creates
// the cube-server component through the registered class's factory and
// initialises it for the stand-in's project with role 47. Without --settings
// it writes the project's settings file itself (cube folder under the working
// folder; --memory-limit-mb as the cubes' memory limit). Then it runs the
// main job through the component's processing entry: it executes --cubes cube
// reports of --rows rows each (0x1004 -> 0x1000, the host runs the job,
// 0x1005 -> 0x2000), serves a view of every cube to every user (0x1004 ->
// 0x1000, linked to the cube), prints the cubes, the views served, the
// swapping and the files, shuts the component down (its last backup writes
// the index files) and unloads the module. With --restart it executes
// nothing: the component restores the cubes an earlier run left in the
// working folder and serves the views from them.
//
// Exit status: 0 when every step succeeded, 2 for a usage error (or
// --restart on a folder without an earlier run), 3 when the module could not
// be loaded, registered or created, 4 when the component refused its
// initialisation, 5 when a cube report or a view was not answered.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cubehost_admin.h"
#include "host/cubehost_options.h"
#include "host/cubehost_print.h"
#include "host/cubehost_run.h"
#include "host/loaded_module.h"

namespace {

constexpr int kUsage = 2;
constexpr int kModuleFailed = 3;
constexpr int kInitRefused = 4;
constexpr int kJobFailed = 5;
constexpr int kAdminRefused = 6;

// The exit status of the administrators' commands.
int AdminExit(CubeHost::AdminOutcome outcome) {
  using CubeHost::AdminOutcome;
  switch (outcome) {
    case AdminOutcome::kDone: return 0;
    case AdminOutcome::kUsage:
    case AdminOutcome::kNoEarlierRun: return kUsage;
    case AdminOutcome::kNotCreated: return kModuleFailed;
    case AdminOutcome::kInitRefused: return kInitRefused;
    case AdminOutcome::kRefused: return kAdminRefused;
  }
  return kAdminRefused;
}

// The working folder, made when missing; empty on failure.
std::string PrepareWorkingFolder(const std::string& asked) {
  std::error_code error;
  if (!asked.empty()) {
    const std::filesystem::path folder = std::filesystem::absolute(asked, error);
    if (error) return {};
    std::filesystem::create_directories(folder, error);
    return error || !std::filesystem::is_directory(folder) ? std::string() : folder.string();
  }
  std::string pattern = (std::filesystem::temp_directory_path(error) / "cubehost-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace CubeHost;
  // Line by line, so that the module's log lines (on standard error) fall
  // between this program's lines rather than inside them.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CubehostOptions options;
  if (!ParseCubehostArguments(argc, argv, options)) {
    std::fputs(CubehostUsage(), stderr);
    std::fputs(AdminCommandsUsage().c_str(), stderr);
    return kUsage;
  }
  const std::string library = std::filesystem::absolute(options.library).string();
  if (!options.settings.empty()) options.settings = std::filesystem::absolute(options.settings).string();
  const std::string folder = PrepareWorkingFolder(options.workFolder);
  if (folder.empty() || chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "cubehost: cannot make or enter the working folder\n");
    return kModuleFailed;
  }
  const std::string registryFile = folder + "/registry.ini";
  setenv("CUBESERVER_REGISTRY", registryFile.c_str(), 1);
  if (!options.node.empty()) setenv("CUBESERVER_NODE_NAME", options.node.c_str(), 1);
  Say(std::string(options.restart ? "restart in working folder " : "working folder ") + folder);

  LoadedModule module;
  std::string error;
  if (!module.Load(library, error)) {
    Say("cannot load " + library + ": " + error);
    return kModuleFailed;
  }
  Say("loaded " + library);
  const HRESULT registered = module.RegisterServer();
  if (FAILED(registered)) {
    Say("DllRegisterServer failed: " + CodeText(registered));
    return kModuleFailed;
  }
  PrintRegistration(registryFile);

  if (!options.admin.empty()) {
    const int status = AdminExit(RunAdmin(module, options));
    module.Unload();
    return status;
  }

  const RunOutcome outcome = RunCubehost(module, options);
  if (outcome == RunOutcome::kNotCreated) return kModuleFailed;
  if (outcome == RunOutcome::kNoEarlierRun) return kUsage;

  const HRESULT unload = module.CanUnloadNow();
  Say("DllCanUnloadNow answers " + CodeText(unload) + (unload == S_OK ? ": nothing holds the module" : ""));
  Say(module.Unload() ? "unloaded the module" : "closed the module, but it is still mapped");
  if (outcome == RunOutcome::kInitRefused) return kInitRefused;
  return outcome == RunOutcome::kDone ? 0 : kJobFailed;
}
