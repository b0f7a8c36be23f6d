// The export that creates an uninitialised cube manager for its admin
// interface, and its type for a host that looks it up with dlsym.
#pragma once

struct ICLYRCubeAdmin;

extern "C" {
ICLYRCubeAdmin* CreateCLYRCubeAdmin();
}

namespace ModuleExport {
using CreateCubeAdmin = ICLYRCubeAdmin* (*)();
}  // namespace ModuleExport
