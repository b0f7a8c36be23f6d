// The host's context of an administrator's call. The module only asks a
// caller's object for it and hands it on (to the listing of a report's cubes,
// to the remap and to a duplicated report instance); it calls nothing on it.
#pragma once

#include "platform/com/unknown.h"

struct ICLYRHostContext : IUnknown {
  COM_INTERFACE_IID(ICLYRHostContext, "D9ED20BA-0286-46F2-9B4C-CEF2E92CFA86");
};
