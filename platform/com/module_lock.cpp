/*
 * Keeps one atomic count, changed and read by the functions below; the two changing calls return
 * the new value.
 */
#include "platform/com/module_lock.h"

#include <atomic>

namespace ZrCOM {
namespace {
std::atomic<LONG> lockCount{0};
}  // namespace

LONG LockModule() noexcept { return lockCount.fetch_add(1) + 1; }

LONG UnlockModule() noexcept { return lockCount.fetch_sub(1) - 1; }

LONG ModuleLockCount() noexcept { return lockCount.load(); }

}  // namespace ZrCOM
