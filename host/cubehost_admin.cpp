/*
 * Runs administrators' commands against the cube-server component, either from the command line or
 * line by line from standard input. PlanCommands turns words into planned commands before any of
 * them runs, and RunPlanned then executes them through one AdminSession until a refusal. RunAdmin
 * owns the whole life of the component around that: checks first, then start, cluster join,
 * commands and an ordered shut-down. Linger reuses the step loop on a component that its caller
 * started and still has to shut down.
 */
#include "host/cubehost_admin.h"

#include <filesystem>
#include <iostream>
#include <sstream>

#include "CubeServer/include/status_codes.h"
#include "host/cubehost_print.h"
#include "host/cubehost_run.h"
#include "host/main_job_catalog.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "platform/com/error_info.h"

namespace CubeHost {
namespace {

namespace fs = std::filesystem;

// The match is exact, case included. The pointer refers into the static command table, so a plan
// may keep it.
const AdminCommand* FindCommand(const std::string& name) {
  for (const AdminCommand& command : AdminCommands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// One command with its cube id or request file, as the command line gave them.
struct PlannedCommand {
  const AdminCommand* command = nullptr;
  GUID cubeId{};
  // Set only for a command with runWithFile; cubeId and file are never both filled.
  std::string file;
  std::string folder;
};

// The commands after "admin"; false (and said why) for an unknown command,
// a missing or bad cube id, or none at all.
bool PlanCommands(const std::vector<std::string>& words, std::vector<PlannedCommand>& planned) {
  // Word 0 is "admin" itself. The index also steps over arguments: in "admin info ID list" it
  // visits 1, skips the id at 2 and goes on at 3.
  for (size_t at = 1; at < words.size(); ++at) {
    PlannedCommand next;
    next.command = FindCommand(words[at]);
    if (next.command == nullptr) {
      Say("admin: there is no command \"" + words[at] + "\"");
      return false;
    }
    // A file command is tested first, so its takesCubeId is not looked at. The file name is taken
    // as it stands and opened only when the command runs.
    if (next.command->runWithFile != nullptr) {
      if (at + 1 >= words.size()) {
        Say("admin: " + words[at] + " needs a file (" + next.command->fileWord + ")");
        return false;
      }
      next.file = words[++at];
    } else if (next.command->takesCubeId) {
      if (at + 1 >= words.size() || !ZrBase::String2Guid(std::string_view(words[at + 1]), next.cubeId)) {
        Say("admin: " + words[at] + " needs a cube id (32 hexadecimal digits, as the list shows them)" +
            (at + 1 < words.size() ? ", not \"" + words[at + 1] + "\"" : ""));
        return false;
      }
      ++at;
    }
    // The folder comes after the cube id, as in "export ID DIR"; by now the index stands on the
    // last word used.
    if (next.command->takesFolder) {
      if (at + 1 >= words.size() || words[at + 1].empty()) {
        Say(std::string("admin: ") + next.command->name + " needs a folder");
        return false;
      }
      next.folder = words[++at];
    }
    planned.push_back(next);
  }
  if (planned.empty()) Say("admin: no command given");
  return !planned.empty();
}

// "admin" is the privileged administrator; the main job's users act on their
// own cubes only.
bool FindUser(const std::string& name, AdminUser& user) {
  if (name == "admin") {
    user = AdminUser{name, ZrCOM::MakeGuid("C0A5E7F9-14B6-4DDF-A7AC-05E6F4B398FA"), true};
    return true;
  }
  // User names are compared as UTF-8 text. The user id comes from the main job's own list, so it
  // is the same one the job's sessions are made from.
  for (const UserSessionFields& fields : MainJobUsers()) {
    if (Utf8Text(fields.ownerName) == name) {
      user = AdminUser{name, fields.userId, false};
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns kRefused whatever the code is, so a command can print and leave with one return
// statement. Codes without a known reason are printed without one.
AdminResult Refused(const std::string& what, HRESULT code) {
  std::string why;
  if (code == AUTHEN_E_USER_NO_PRIV) {
    why = ": the user is not privileged, and it is not a personal cube of the user's own";
  } else if (code == KPL_CUBEENTRY_NOT_FOUND || code == KPL_CUBEENTRY_NOT_FOUND2) {
    why = ": the project has no such cube";
  } else if (code == KPL_CUBE_ADMIN_REMOTE_DISALLOWED) {
    why = ": the cube belongs to another node";
  }
  Say("refused: " + what + " answered " + CodeText(code) + why);
  PrintErrorInfo();
  return AdminResult::kRefused;
}

std::string AdminCommandsUsage() {
  std::string usage = "  commands:\n";
  for (const AdminCommand& command : AdminCommands()) {
    std::string head = std::string("    ") + command.name +
                       (command.runWithFile != nullptr ? std::string(" ") + command.fileWord
                        : command.takesCubeId        ? " ID"
                                                     : "") +
                       (command.takesFolder ? " DIR" : "");
    // Summaries start at column 20, or one space after a longer head: "    list" is padded from 8
    // to 20 characters, while "    delete-report ID" already has 20 and becomes 21.
    head.resize(std::max<size_t>(head.size() + 1, 20), ' ');
    usage += head + command.summary + "\n";
  }
  return usage;
}

namespace {

// Runs the planned commands in turn; the first refusal ends them.
AdminResult RunPlanned(AdminSession& session, const std::vector<PlannedCommand>& planned, bool trace) {
  AdminResult result = AdminResult::kDone;
  for (const PlannedCommand& next : planned) {
    std::string line = std::string("admin ") + next.command->name;
    if (next.command->runWithFile != nullptr) {
      line.append(" ").append(next.file);
    } else if (next.command->takesCubeId) {
      line.append(" ").append(Utf8Text(ZrBase::Guid2String(next.cubeId)));
    }
    if (next.command->takesFolder) line.append(" ").append(next.folder);
    Say(line);
    // The session is shared by all commands, so the folder is set anew each time; a command
    // without one sees it empty.
    session.folder = next.folder;
    // Clearing the log here makes the trace below show the calls of this command alone.
    session.host.Calls().ClearLog();
    result = next.command->runWithFile != nullptr ? next.command->runWithFile(session, next.file)
                                                  : next.command->run(session, next.cubeId);
    // Traced before the refusal is looked at, so the calls behind a refused command are shown too.
    TraceHostCalls(session.host, trace);
    if (result == AdminResult::kRefused) break;
  }
  return result;
}

void AwaitInputClosed() {
  std::string line;
  // The lines are read and dropped; blocking here is what keeps the node in the cluster.
  while (std::getline(std::cin, line)) {
  }
}

// Each line of standard input is one step of commands, until it closes.
void RunSteps(AdminSession& session, bool trace) {
  Say("staying in the cluster until standard input closes; each line of it is a step of administrators' commands");
  std::string line;
  size_t step = 0;
  while (std::getline(std::cin, line)) {
    // PlanCommands starts at word 1, so the step gets the leading word that a command line would
    // have.
    std::vector<std::string> words{"admin"};
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    // A blank line is no step and does not use up a number.
    if (words.size() == 1) continue;
    const std::string name = "step " + std::to_string(++step);
    Say(name + ": " + line);
    std::vector<PlannedCommand> planned;
    // A line that cannot be planned runs none of its commands and counts as refused. Either way
    // the loop goes on with the next line.
    const bool done = PlanCommands(words, planned) && RunPlanned(session, planned, trace) == AdminResult::kDone;
    Say(name + (done ? " done" : " refused"));
  }
}

}  // namespace

AdminOutcome RunAdmin(const LoadedModule& module, const CubehostOptions& options) {
  AdminUser user;
  if (!FindUser(options.user, user)) {
    Say("admin: there is no user \"" + options.user + "\" (admin, alice, bob or carol)");
    return AdminOutcome::kUsage;
  }
  std::vector<PlannedCommand> planned;
  // User, commands and catalog are all checked before the component is created, so a typing
  // mistake starts nothing.
  if (!PlanCommands(options.admin, planned)) return AdminOutcome::kUsage;

  const std::string catalog = (fs::current_path() / kCatalogFileName).string();
  std::vector<CubeReport> reports;
  std::string error;
  if (!ReadCatalog(catalog, reports, error)) {
    Say("admin: " + error + " (run the main job in this folder first)");
    return AdminOutcome::kNoEarlierRun;
  }

  ComponentSession component;
  if (const HRESULT hr = component.Create(module); FAILED(hr)) {
    Say("creating the cube-server component failed: " + CodeText(hr));
    return AdminOutcome::kNotCreated;
  }
  std::unique_ptr<Host> made = MakeHost(options);
  if (!made) return AdminOutcome::kInitRefused;
  Host& host = *made;
  const ZrCOM::ComPtr<RedisClusterService> cluster = MakeCluster(host, options);
  // The reports' definitions are the host's (in a cluster, the cluster's): a
  // cube loaded from its files needs them.
  RegisterDefinitions(host, reports);
  // Starting comes after the definitions are registered, because cubes loaded from files need
  // them, and before the node joins the cluster.
  if (FAILED(StartComponent(component, host, options.trace))) return AdminOutcome::kInitRefused;
  if (cluster) JoinCluster(*cluster.Get(), component, host);

  ZrCOM::ComPtr<ICLYRCubeAdmin> admin;
  // Success without an interface is treated as a failure too, and reported as E_NOINTERFACE.
  if (const HRESULT hr = component.GetCubeAdmin(admin.Receive()); FAILED(hr) || !admin) {
    Say("the component hands out no admin interface: " + CodeText(FAILED(hr) ? hr : E_NOINTERFACE));
    if (cluster) cluster->Stop();
    component.Uninit();
    return AdminOutcome::kNotCreated;
  }
  Say("acting as " + user.name + (user.privileged ? " (privileged)" : " (on the user's own cubes only)"));
  AdminSession session{*admin.Get(), host, user, reports, {}, component.Process(), cluster.Get()};
  const AdminResult result = RunPlanned(session, planned, options.trace);
  // The steps run even when a command above was refused, and they do not change the outcome
  // returned below.
  if (options.linger) RunSteps(session, options.trace);
  // The session holds only a reference to this interface, so it must not be used from here on. The
  // interface is released and the cluster service stopped before the component is uninitialised.
  admin.Reset();
  if (cluster) cluster->Stop();
  // The shut-down writes what the commands changed into the index files.
  const HRESULT uninit = component.Uninit();
  Say("uninitialised and released the component: " + CodeText(uninit));
  return result == AdminResult::kDone ? AdminOutcome::kDone : AdminOutcome::kRefused;
}

void Linger(const ComponentSession& component, Host& host, const CubehostOptions& options,
            const std::vector<CubeReport>& reports, RedisClusterService* cluster) {
  AdminUser user;
  ZrCOM::ComPtr<ICLYRCubeAdmin> admin;
  if (!FindUser(options.user, user)) {
    Say("there is no user \"" + options.user + "\" for the steps of standard input; staying in the cluster until it closes");
  } else if (FAILED(component.GetCubeAdmin(admin.Receive())) || !admin) {
    Say("the component hands out no admin interface for the steps of standard input; staying in the cluster until it closes");
  } else {
    AdminSession session{*admin.Get(), host, user, reports, {}, component.Process(), cluster};
    RunSteps(session, options.trace);
    return;
  }
  // Reached without a usable user or admin interface: the node still stays until the input closes,
  // but runs no steps.
  AwaitInputClosed();
}

}  // namespace CubeHost
