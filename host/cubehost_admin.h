// cubehost as the administrators' tool: it starts the component on the
// cubes an earlier run left in the working folder and runs commands through
// the cube manager's admin interface, acting as a chosen user.
//
//   cubehost --library L --work-folder DIR [--user NAME] [--trace] admin list info ID page-out ID
//
// A node of a cluster (--cluster) joins it first. A lingering node (--linger),
// after its job or its commands, runs the commands of each line of its
// standard input in turn, as one step each, until the input closes:
//
//   cubehost: step 2: deactivate 55D6940AB3594297B9826802F5766EBD
//   ...what the command says...
//   cubehost: step 2 done                                 (or "refused")
//
// Each command is one entry of the table that AdminCommands() returns
// (cubehost_admin_commands.cpp): its name, whether it takes a cube id, a line
// for the usage text and the function that runs it. A new command is one
// function and one entry there.
#pragma once

#include <string>
#include <vector>

#include "CubeServer/include/cube_admin_interfaces.h"
#include "host/cubehost_options.h"
#include "host/host.h"
#include "host/loaded_module.h"
#include "host/main_job.h"
#include "host/redis_cluster_service.h"

namespace CubeHost {

// Who a command acts as.
struct AdminUser {
  std::string name;
  GUID id{};
  bool privileged = false;
};

// What a command works with.
struct AdminSession {
  ICLYRCubeAdmin& admin;
  Host& host;
  AdminUser user;
  // The reports of the earlier runs, for the names of their cubes.
  const std::vector<CubeReport>& reports;
  // The folder of a command that takes one, as the command line gave it.
  std::string folder;
  // The component's processing entry, for the views a command serves.
  ICLYRProcess* process = nullptr;
  // The cluster service of a node that joined a cluster; null otherwise.
  RedisClusterService* cluster = nullptr;
};

// How a command ended.
enum class AdminResult { kDone, kRefused };

struct AdminCommand {
  const char* name;
  bool takesCubeId;
  const char* summary;
  // `cubeId` is the command's cube when it takes one.
  AdminResult (*run)(AdminSession& session, const GUID& cubeId);
  // Set instead of `run` for a command that takes a request file.
  AdminResult (*runWithFile)(AdminSession& session, const std::string& file) = nullptr;
  // A folder follows (after the cube id when there is one).
  bool takesFolder = false;
  // What the usage text calls the file of a command that takes one.
  const char* fileWord = "FILE.xml";
};

const std::vector<AdminCommand>& AdminCommands();
// The commands' lines of the usage text.
std::string AdminCommandsUsage();

// Reports a refused command: its code, key and the component's error text.
AdminResult Refused(const std::string& what, HRESULT code);

enum class AdminOutcome { kDone, kUsage, kNoEarlierRun, kNotCreated, kInitRefused, kRefused };

// Runs the commands of `options.admin` in turn in the current folder (the
// working folder); the first refusal ends the run. The component is shut
// down afterwards, so what the commands changed is in the index files.
AdminOutcome RunAdmin(const LoadedModule& module, const CubehostOptions& options);

// A lingering node of the main job: the steps of standard input as
// `options.user`, until it closes. `reports` are the node's own.
void Linger(const ComponentSession& component, Host& host, const CubehostOptions& options,
            const std::vector<CubeReport>& reports, RedisClusterService* cluster);

}  // namespace CubeHost
