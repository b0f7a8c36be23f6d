#include "host/cubehost_options.h"

#include <string_view>

namespace CubeHost {
namespace {

// A whole number from `minimum` to `maximum`.
bool ParseNumber(std::string_view text, uint64_t minimum, uint64_t maximum, uint64_t& value) {
  // Twelve digits stay far below the 64-bit limit, so the sum cannot overflow; leading zeros count
  // towards the twelve.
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

}  // namespace

const char* CubehostUsage() {
  return "usage: cubehost --library <path to libCubeServer.so> [--settings <file>] [--cubes N] [--rows N]\n"
         "                [--memory-limit-mb N] [--progress N] [--work-folder DIR] [--restart]\n"
         "                [--cluster ADDRESS [--node NAME] [--cluster-password-file FILE]]\n"
         "  --work-folder DIR  work in DIR (made when missing) instead of a fresh temporary folder\n"
         "  --restart          serve views from the cubes an earlier run left in --work-folder\n"
         "  --progress N       a progress line every N cube reports and every N views\n"
         "  --cluster ADDRESS  join the cluster of the Redis server at ADDRESS (unix socket path or host:port);\n"
         "                     the cubes lie in $CUBESERVER_UNC_ROOT/<node>/ClusterCube\n"
         "  --node NAME        this node's name (default: the host name)\n"
         "  --cluster-password-file FILE  the cluster's user and password (mode 0600)\n"
         "  --linger           after the job (or the admin commands), stay in the cluster until standard input\n"
         "                     closes, running the admin commands of each of its lines as one step\n"
         "  --views-of FILE    serve the views of another node's cube reports (its record FILE) from its cubes,\n"
         "                     after this node's own job when --cubes is given (repeatable)\n"
         "  --trace            print every host call the component makes\n"
         "       cubehost --library <path> --work-folder DIR [--user NAME] [--trace]\n"
         "                [--cluster ADDRESS --node NAME ... [--linger]] admin COMMAND [ID] ...\n"
         "  runs the administrators' commands on the cubes an earlier run left in DIR, as NAME\n"
         "  (\"admin\", privileged, by default; alice, bob and carol act on their own cubes only),\n"
         "  on a node that joins the cluster first when --cluster is given\n";
}

bool ParseCubehostArguments(int argc, char** argv, CubehostOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    uint64_t value = 0;
    if (argument == "admin") {
      options.admin.assign(argv + i, argv + argc);
      break;
    } else if (argument == "--restart") {
      options.restart = true;
    } else if (argument == "--linger") {
      options.linger = true;
    } else if (argument == "--trace") {
      options.trace = true;
    } else if (!hasValue) {
      return false;
    } else if (argument == "--library") {
      options.library = argv[++i];
    } else if (argument == "--user") {
      options.user = argv[++i];
      if (options.user.empty()) return false;
    } else if (argument == "--settings") {
      options.settings = argv[++i];
    } else if (argument == "--work-folder") {
      options.workFolder = argv[++i];
      if (options.workFolder.empty()) return false;
    } else if (argument == "--cubes") {
      if (!ParseNumber(argv[++i], 1, 10000, value)) return false;
      options.size.cubes = static_cast<uint32_t>(value);
      options.cubesGiven = true;
    } else if (argument == "--rows") {
      if (!ParseNumber(argv[++i], 1, kMaxReportRows, options.size.rows)) return false;
    } else if (argument == "--progress") {
      if (!ParseNumber(argv[++i], 1, 1000000, value)) return false;
      options.size.progressEvery = static_cast<uint32_t>(value);
    } else if (argument == "--cluster") {
      options.cluster = argv[++i];
      if (options.cluster.empty()) return false;
    } else if (argument == "--node") {
      options.node = argv[++i];
      if (options.node.empty()) return false;
    } else if (argument == "--cluster-password-file") {
      options.clusterPasswordFile = argv[++i];
    } else if (argument == "--views-of") {
      options.viewsOf.push_back(argv[++i]);
      if (options.viewsOf.back().empty()) return false;
    } else if (argument == "--memory-limit-mb") {
      if (!ParseNumber(argv[++i], 1, 1000000, options.memoryLimitMB)) return false;
    } else {
      return false;
    }
  }
  if ((options.restart || !options.admin.empty()) && options.workFolder.empty()) return false;
  if (options.restart && !options.admin.empty()) return false;
  if ((options.linger || !options.viewsOf.empty()) && options.cluster.empty()) return false;
  if (!options.viewsOf.empty() && options.restart) return false;
  return !options.library.empty();
}

}  // namespace CubeHost
