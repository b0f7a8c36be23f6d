// The module's lock count: the live objects and class-factory locks that keep
// the module from being unloaded (DllCanUnloadNow answers S_OK only at 0).
// CComObject and CComAggObject count themselves; LockServer counts too.
#pragma once

#include "platform/com/types.h"

namespace ZrCOM {

LONG LockModule() noexcept;
LONG UnlockModule() noexcept;
LONG ModuleLockCount() noexcept;

}  // namespace ZrCOM
