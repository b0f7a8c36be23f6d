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
  // The Redis server of the cluster to join (a unix socket or host:port);
  // empty: the node runs alone.
  std::string cluster;
  // This node's name (CUBESERVER_NODE_NAME); empty: the host name.
  std::string node;
  // The owner-only file with the cluster's user and password; empty:
  // CUBESERVER_CLUSTER_PASSWORD_FILE, or none.
  std::string clusterPasswordFile;
  // A cluster node that stays joined after its job until its standard input
  // closes, so that the others go on finding its cubes.
  bool linger = false;
  // Other nodes' records of their cube reports: this node serves the views
  // of those reports from the other nodes' cubes, after its own job when
  // --cubes is given, instead of a job otherwise.
  std::vector<std::string> viewsOf;
  bool cubesGiven = false;
};

// False for an unknown flag, a missing or bad value, or no --library. A
// flag given twice takes its last value.
bool ParseCubehostArguments(int argc, char** argv, CubehostOptions& options);
const char* CubehostUsage();

}  // namespace CubeHost
