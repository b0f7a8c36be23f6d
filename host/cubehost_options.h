// cubehost's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/main_job.h"

namespace CubeHost {

struct CubehostOptions {
  std::string library;
  std::string settings;
  JobSize size;
  uint64_t memoryLimitMB = 0;  // 0: not given
  // Empty: a fresh folder under the system's temporary folder.
  std::string workFolder;
  // Serve views from the cubes an earlier run left in the working folder
  // instead of executing cube reports.
  bool restart = false;
  // Print every host call the component makes.
  bool trace = false;
  // "admin" and the words after it: the administrators' commands to run on
  // the cubes an earlier run left in --work-folder. Empty: the main job.
  std::vector<std::string> admin;
  // Who the administrators' commands act as ("admin" is privileged).
  std::string user = "admin";
};

// False for an unknown flag, a missing or bad value, or no --library. A
// flag given twice takes its last value.
bool ParseCubehostArguments(int argc, char** argv, CubehostOptions& options);
const char* CubehostUsage();

}  // namespace CubeHost
