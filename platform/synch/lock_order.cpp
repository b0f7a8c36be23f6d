#include "platform/synch/lock_order.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

namespace ZrSynch {

namespace {

using namespace LockCategory;

struct Nesting {
  LockClass held;
  LockClass taken;
};

// Innermost held -> taken, the only pairs the module makes (besides the leaf
// and request-context rules in IsNestingAllowed).
constexpr Nesting kAllowed[] = {
    {kLookupBucket, kPoolBucket},        // look-up walk, pool add, duplicate resolution
    {kManager, kPoolBucket},             // GetCubeInst, admin reads, clean-up
    {kList, kCubeInstance},              // paged name list with a condition
    {kPersist, kCubeInstance},           // persist and load hold the persist lock first
    {kCubeInstance, kObjectStoreGate},   // publishing and deletion of object files
    {kObjectStoreGate, kObjectStoreLock},
    {kPoolBucket, kCubeInstance},        // pool backup, key reads, full walks
    {kLookupBucket, kCubeInstance},      // pool entry creation, status reads
    {kLookupBucket, kSampleSet},         // pool entry creation reads the sample set
    {kManager, kCubeInstance},           // admin slots, cancel processing
    {kCubeInfoCollection, kCubeInstance},
};

// Held anywhere on the thread's stack -> taken: never.
constexpr Nesting kNeverUnder[] = {
    {kManager, kLoadedCubeList},  // the memory walks unload cubes over the list's snapshots
};

}  // namespace

bool IsNeverTakenUnder(LockClass held, LockClass taken) {
  return std::any_of(std::begin(kNeverUnder), std::end(kNeverUnder),
                     [&](const Nesting& n) { return n.held == held && n.taken == taken; });
}

bool IsNestingAllowed(LockClass held, LockClass taken, bool instanceNesting) {
  if (IsNeverTakenUnder(held, taken)) return false;
  if (taken.category == kLeaf) return true;
  if (held.category == kLeaf) return false;
  if (taken.category == kRequestContext) return held.category != kRequestContext;
  if (held.category == kRequestContext) return false;
  if (held == LockClass{kCubeInstance} && taken == LockClass{kCubeInstance}) return instanceNesting;
  return std::any_of(std::begin(kAllowed), std::end(kAllowed),
                     [&](const Nesting& n) { return n.held == held && n.taken == taken; });
}

#if defined(CUBESERVER_LOCK_CHECK)

namespace {

thread_local int t_instanceNesting = 0;

}  // namespace

AllowInstanceNesting::AllowInstanceNesting() { ++t_instanceNesting; }
AllowInstanceNesting::~AllowInstanceNesting() { --t_instanceNesting; }

namespace LockOrder {

namespace detail {

struct HeldEntry {
  const void* lock;
  LockClass lockClass;
};

// A thread's held locks, innermost last. Guarded by its own mutex because a
// read hold may be removed by another thread.
class HeldStack {
 public:
  std::mutex mutex;
  std::vector<HeldEntry> entries;
};

}  // namespace detail

namespace {

using detail::HeldEntry;
using detail::HeldStack;

// The holder's destructor marks the thread as ending; locks taken by
// destructors that run after it (static objects at exit) are not checked.
thread_local bool t_stackGone = false;

struct StackHolder {
  std::shared_ptr<HeldStack> stack = std::make_shared<HeldStack>();
  ~StackHolder() { t_stackGone = true; }
};

std::shared_ptr<HeldStack>* CurrentStack() {
  if (t_stackGone) return nullptr;
  thread_local StackHolder holder;
  return &holder.stack;
}

void PrintCategory(const LockClass& lockClass, const void* lock) {
  const char* const name =
      lockClass == kSampleSet ? " sample-set" : lockClass == kLoadedCubeList ? " loaded-cube list" : "";
  std::fprintf(stderr, "%d%s (lock %p)", lockClass.category, name, lock);
}

[[noreturn]] void Violation(const HeldEntry& held, const void* lock, LockClass taken,
                            const std::vector<HeldEntry>& entries) {
  std::fprintf(stderr, "lock order violation: taking category ");
  PrintCategory(taken, lock);
  std::fprintf(stderr, " while holding category ");
  PrintCategory(held.lockClass, held.lock);
  std::fprintf(stderr, "\nheld, outermost first:");
  for (const HeldEntry& entry : entries) std::fprintf(stderr, " %d", entry.lockClass.category);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  std::abort();
}

void Push(HeldStack& stack, const void* lock, LockClass lockClass) {
  std::lock_guard<std::mutex> guard(stack.mutex);
  stack.entries.push_back({lock, lockClass});
}

void Remove(HeldStack& stack, const void* lock) {
  std::lock_guard<std::mutex> guard(stack.mutex);
  auto& entries = stack.entries;
  auto found = std::find_if(entries.rbegin(), entries.rend(), [lock](const HeldEntry& e) { return e.lock == lock; });
  if (found != entries.rend()) entries.erase(std::next(found).base());
}

}  // namespace

void BeforeAcquire(const void* lock, LockClass lockClass) {
  std::shared_ptr<HeldStack>* stack = CurrentStack();
  if (stack == nullptr) return;
  std::lock_guard<std::mutex> guard((*stack)->mutex);
  const auto& entries = (*stack)->entries;
  if (entries.empty()) return;
  if (std::any_of(entries.begin(), entries.end(), [lock](const HeldEntry& e) { return e.lock == lock; })) return;
  const HeldEntry& innermost = entries.back();
  if (!IsNestingAllowed(innermost.lockClass, lockClass, t_instanceNesting > 0)) {
    Violation(innermost, lock, lockClass, entries);
  }
  for (const HeldEntry& held : entries) {
    if (IsNeverTakenUnder(held.lockClass, lockClass)) Violation(held, lock, lockClass, entries);
  }
}

void Acquired(const void* lock, LockClass lockClass) {
  if (std::shared_ptr<HeldStack>* stack = CurrentStack()) Push(**stack, lock, lockClass);
}

void Released(const void* lock) {
  if (std::shared_ptr<HeldStack>* stack = CurrentStack()) Remove(**stack, lock);
}

SharedHold AcquiredShared(const void* lock, LockClass lockClass) {
  SharedHold hold;
  if (std::shared_ptr<HeldStack>* stack = CurrentStack()) {
    Push(**stack, lock, lockClass);
    hold.stack = *stack;
  }
  return hold;
}

void ReleasedShared(const void* lock, SharedHold& hold) {
  if (hold.stack) Remove(*hold.stack, lock);
  hold.stack.reset();
}

}  // namespace LockOrder

#endif  // CUBESERVER_LOCK_CHECK

}  // namespace ZrSynch
