// Lock-order checker. Each thread keeps a stack of the locks it holds; before
// a lock is taken, the innermost held lock and the new one must form one of
// the nestings the module is built on (IsNestingAllowed). Anything else aborts
// the process with both categories printed, so a deadlock-prone path fails in
// tests the first time it runs instead of hanging some day.
//
// Active when CUBESERVER_LOCK_CHECK is defined (debug and test builds);
// otherwise the hooks below are empty inline functions.
#pragma once

#include <memory>

#include "platform/synch/lock_category.h"

namespace ZrSynch {

// The nesting table: may `taken` be acquired while `held` is the innermost
// lock of the thread? `instanceNesting` is true inside AllowInstanceNesting.
// Re-taking a lock the thread already holds is not a nesting and never gets
// here.
bool IsNestingAllowed(LockClass held, LockClass taken, bool instanceNesting);
// The rules that look at every held lock, not only the innermost: may
// `taken` never be acquired while `held` is anywhere on the thread's stack?
bool IsNeverTakenUnder(LockClass held, LockClass taken);

// Scope marker for the two operations that move report-instance holders from
// one cube instance to another while holding both instance locks (505 under
// 505). Outside such a scope that nesting aborts.
class AllowInstanceNesting {
 public:
#if defined(CUBESERVER_LOCK_CHECK)
  AllowInstanceNesting();
  ~AllowInstanceNesting();
#else
  AllowInstanceNesting() = default;
#endif
  AllowInstanceNesting(const AllowInstanceNesting&) = delete;
  AllowInstanceNesting& operator=(const AllowInstanceNesting&) = delete;
};

namespace LockOrder {

namespace detail {
class HeldStack;
}

// A read hold of a reader-writer lock: it stays on the stack of the thread
// that took it and may be given back from any thread.
struct SharedHold {
#if defined(CUBESERVER_LOCK_CHECK)
  std::shared_ptr<detail::HeldStack> stack;
#endif
};

#if defined(CUBESERVER_LOCK_CHECK)
// Aborts when taking `lock` now would be a nesting that is not allowed.
void BeforeAcquire(const void* lock, LockClass lockClass);
// Records that the calling thread now holds `lock`.
void Acquired(const void* lock, LockClass lockClass);
// Forgets the calling thread's innermost hold of `lock`.
void Released(const void* lock);
SharedHold AcquiredShared(const void* lock, LockClass lockClass);
// Forgets the hold on the stack of the thread that took it.
void ReleasedShared(const void* lock, SharedHold& hold);
#else
inline void BeforeAcquire(const void*, LockClass) {}
inline void Acquired(const void*, LockClass) {}
inline void Released(const void*) {}
inline SharedHold AcquiredShared(const void*, LockClass) { return {}; }
inline void ReleasedShared(const void*, SharedHold&) {}
#endif

}  // namespace LockOrder

}  // namespace ZrSynch
