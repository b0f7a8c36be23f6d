// The module's lock count: the live objects and class-factory locks that keep
// the module from being unloaded (DllCanUnloadNow answers S_OK only at 0).
// CComObject and CComAggObject count themselves; LockServer counts too.
//
// The count is an inline function's static, so every binary that builds COM
// objects (the module is built with hidden inline visibility) keeps its own:
// the host's objects never hold the module, as on the original platform where
// each module has its own module object.
#pragma once

#include <atomic>

#include "platform/com/types.h"

namespace ZrCOM {

inline std::atomic<LONG>& ModuleLockCounter() noexcept {
  static std::atomic<LONG> count{0};
  return count;
}

inline LONG LockModule() noexcept { return ModuleLockCounter().fetch_add(1) + 1; }
inline LONG UnlockModule() noexcept { return ModuleLockCounter().fetch_sub(1) - 1; }
inline LONG ModuleLockCount() noexcept { return ModuleLockCounter().load(); }

}  // namespace ZrCOM
