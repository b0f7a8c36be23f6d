#include "host/cubehost_options.h"

#include <string_view>

namespace CubeHost {
namespace {

// A whole number from `minimum` to `maximum`.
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

}  // namespace

const char* CubehostUsage() {
  return "usage: cubehost --library <path to libCubeServer.so> [--settings <file>] [--cubes N] [--rows N]\n"
         "                [--memory-limit-mb N] [--progress N] [--work-folder DIR] [--restart]\n"
         "  --work-folder DIR  work in DIR (made when missing) instead of a fresh temporary folder\n"
         "  --restart          serve views from the cubes an earlier run left in --work-folder\n"
         "  --progress N       a progress line every N cube reports and every N views\n"
         "  --trace            print every host call the component makes\n"
         "       cubehost --library <path> --work-folder DIR [--user NAME] [--trace] admin COMMAND [ID] ...\n"
         "  runs the administrators' commands on the cubes an earlier run left in DIR, as NAME\n"
         "  (\"admin\", privileged, by default; alice, bob and carol act on their own cubes only)\n";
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
    } else if (argument == "--rows") {
      if (!ParseNumber(argv[++i], 1, kMaxReportRows, options.size.rows)) return false;
    } else if (argument == "--progress") {
      if (!ParseNumber(argv[++i], 1, 1000000, value)) return false;
      options.size.progressEvery = static_cast<uint32_t>(value);
    } else if (argument == "--memory-limit-mb") {
      if (!ParseNumber(argv[++i], 1, 1000000, options.memoryLimitMB)) return false;
    } else {
      return false;
    }
  }
  if ((options.restart || !options.admin.empty()) && options.workFolder.empty()) return false;
  if (options.restart && !options.admin.empty()) return false;
  return !options.library.empty();
}

}  // namespace CubeHost
