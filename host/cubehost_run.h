// One cubehost run with the loaded module: the component's start, the main
// job or the restart, and the component's shut-down.
#pragma once

#include "host/cubehost_options.h"
#include "host/loaded_module.h"

namespace CubeHost {

enum class RunOutcome { kDone, kNotCreated, kInitRefused, kJobFailed, kNoEarlierRun };

// Runs in the current folder, which is the working folder.
RunOutcome RunCubehost(const LoadedModule& module, const CubehostOptions& options);

}  // namespace CubeHost
