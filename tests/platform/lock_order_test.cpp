#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/synch/critical_section.h"
#include "platform/synch/lock_order.h"
#include "platform/synch/mutex.h"
#include "platform/synch/rw_lock.h"

namespace {

using ZrSynch::CriticalSection;
using ZrSynch::LockClass;
namespace Cat = ZrSynch::LockCategory;

struct Pair {
  LockClass held;
  LockClass taken;
};

std::string Describe(const Pair& p) {
  return std::to_string(p.held.category) + "/" + std::to_string(p.held.variant) + " -> " +
         std::to_string(p.taken.category) + "/" + std::to_string(p.taken.variant);
}

// Takes a lock of class `held`, then one of class `taken`, through real locks.
[[maybe_unused]] void Nest(const Pair& p) {
  CriticalSection outer(p.held);
  CriticalSection inner(p.taken);
  CriticalSection::SmartLock first(outer);
  CriticalSection::SmartLock second(inner);
}

const std::vector<Pair> kAllowed = {
    {Cat::kLookupBucket, Cat::kPoolBucket},  {Cat::kManager, Cat::kPoolBucket},
    {Cat::kList, Cat::kCubeInstance},        {Cat::kPersist, Cat::kCubeInstance},
    {Cat::kCubeInstance, Cat::kObjectStoreGate}, {Cat::kObjectStoreGate, Cat::kObjectStoreLock},
    {Cat::kPoolBucket, Cat::kCubeInstance},  {Cat::kLookupBucket, Cat::kCubeInstance},
    {Cat::kLookupBucket, Cat::kSampleSet},   {Cat::kManager, Cat::kCubeInstance},
    {Cat::kCubeInfoCollection, Cat::kCubeInstance},
    // Leaf locks under anything, and under each other.
    {Cat::kManager, Cat::kLeaf},             {Cat::kCluster, Cat::kLeaf},
    {Cat::kRequestContext, Cat::kLeaf},      {Cat::kLeaf, Cat::kLeaf},
    // The request context under any module lock.
    {Cat::kCubeInstance, Cat::kRequestContext}, {Cat::kPersist, Cat::kRequestContext},
    {Cat::kSampleSet, Cat::kRequestContext},
    // The loaded-cube list under anything but the manager lock.
    {Cat::kCubeInstance, Cat::kLoadedCubeList}, {Cat::kLeaf, Cat::kLoadedCubeList},
};

const std::vector<Pair> kForbidden = {
    {Cat::kCluster, Cat::kCubeInstance},     {Cat::kManager, Cat::kCluster},
    {Cat::kCubeInstance, Cat::kPersist},     {Cat::kObjectStoreGate, Cat::kCubeInstance},
    {Cat::kLookupBucket, Cat::kManager},     {Cat::kPoolBucket, Cat::kManager},
    {Cat::kPoolBucket, Cat::kLookupBucket},  {Cat::kCubeInstance, Cat::kCubeInstance},
    {Cat::kLeaf, Cat::kManager},             {Cat::kLeaf, Cat::kRequestContext},
    {Cat::kRequestContext, Cat::kManager},   {Cat::kRequestContext, Cat::kRequestContext},
    {Cat::kSampleSet, Cat::kPoolBucket},     {Cat::kComponent, Cat::kManager},
    {Cat::kManager, Cat::kPersist},  // the persist lock is only ever outermost
    {Cat::kPersist, Cat::kManager},  // nothing under the persist lock calls the manager
    {Cat::kManager, Cat::kLoadedCubeList},  // the list is never reached under the manager lock
    {Cat::kLoadedCubeList, Cat::kManager},
};

TEST(LockOrder, TableAllowsExactlyTheListedNestings) {
  for (const Pair& p : kAllowed) EXPECT_TRUE(ZrSynch::IsNestingAllowed(p.held, p.taken, false)) << Describe(p);
  for (const Pair& p : kForbidden) EXPECT_FALSE(ZrSynch::IsNestingAllowed(p.held, p.taken, false)) << Describe(p);
  EXPECT_TRUE(ZrSynch::IsNestingAllowed(Cat::kCubeInstance, Cat::kCubeInstance, true));
}

#if defined(CUBESERVER_LOCK_CHECK)

TEST(LockOrder, AllowedNestingsAndChainsRun) {
  for (const Pair& p : kAllowed) Nest(p);

  // 536 -> 505 -> 571 -> 572, with the gate taken for writing.
  CriticalSection persist(Cat::kPersist), instance(Cat::kCubeInstance), storeLock(Cat::kObjectStoreLock);
  ZrSynch::RWLock gate(Cat::kObjectStoreGate);
  {
    CriticalSection::SmartLock a(persist);
    CriticalSection::SmartLock b(instance);
    ZrSynch::RWLock::WriteSmartLock c(gate);
    CriticalSection::SmartLock d(storeLock);
  }

  // Re-taking a held lock is no nesting, even below another lock.
  CriticalSection manager(Cat::kManager), bucket(Cat::kPoolBucket);
  {
    CriticalSection::SmartLock a(manager);
    CriticalSection::SmartLock b(bucket);
    CriticalSection::SmartLock again(manager);
  }

  // One instance under another, inside the marker only.
  CriticalSection other(Cat::kCubeInstance);
  {
    ZrSynch::AllowInstanceNesting moving;
    CriticalSection::SmartLock a(instance);
    CriticalSection::SmartLock b(other);
  }
}

TEST(LockOrderDeathTest, ForbiddenNestingAbortsNamingBothCategories) {
  for (const Pair& p : kForbidden) {
    const std::string pattern = "taking category " + std::to_string(p.taken.category) + ".*holding category " +
                                std::to_string(p.held.category);
    EXPECT_DEATH(Nest(p), pattern) << Describe(p);
  }
}

// The loaded-cube list's lock is refused under the manager lock however deep
// below it, not only right under it.
TEST(LockOrderDeathTest, TheLoadedCubeListIsNeverTakenBelowTheManagerLock) {
  EXPECT_TRUE(ZrSynch::IsNeverTakenUnder(Cat::kManager, Cat::kLoadedCubeList));
  EXPECT_FALSE(ZrSynch::IsNeverTakenUnder(Cat::kSampleSet, Cat::kLoadedCubeList));
  CriticalSection manager(Cat::kManager), instance(Cat::kCubeInstance), list(Cat::kLoadedCubeList);
  {
    CriticalSection::SmartLock a(instance);
    CriticalSection::SmartLock b(list);
  }
  EXPECT_DEATH(
      {
        CriticalSection::SmartLock a(manager);
        CriticalSection::SmartLock b(instance);
        CriticalSection::SmartLock c(list);
      },
      "taking category -3 loaded-cube list.*holding category 504");
}

// The plain mutexes of the module's registries and tables are seen by the
// checker: a leaf, under which no module lock may be taken.
TEST(LockOrderDeathTest, APlainMutexIsALeafUnderTheChecker) {
  ZrSynch::Mutex registry(Cat::kLeaf);
  CriticalSection manager(Cat::kManager);
  {
    CriticalSection::SmartLock a(manager);
    std::lock_guard<ZrSynch::Mutex> b(registry);
  }
  EXPECT_DEATH(
      {
        std::lock_guard<ZrSynch::Mutex> a(registry);
        CriticalSection::SmartLock b(manager);
      },
      "taking category 504.*holding category -3");
}

TEST(LockOrderDeathTest, ReleasedLocksNoLongerCount) {
  // Out-of-order release: after the inner bucket goes, the manager lock is the
  // innermost again, so 504 -> 505 is fine; a read hold on the gate counts as
  // held by the thread that took it until it is released.
  CriticalSection manager(Cat::kManager), bucket(Cat::kPoolBucket), instance(Cat::kCubeInstance);
  {
    CriticalSection::SmartLock a(manager);
    CriticalSection::SmartLock b(bucket);
    b.Release();
    CriticalSection::SmartLock c(instance);
  }
  ZrSynch::RWLock gate(Cat::kObjectStoreGate);
  auto reading = std::make_unique<ZrSynch::RWLock::ReadSmartLock>(gate);
  EXPECT_DEATH({ CriticalSection::SmartLock taken(instance); }, "taking category 505.*holding category 571");
  reading.reset();
  CriticalSection::SmartLock fine(instance);
}

#else

TEST(LockOrder, CheckerCompiledOut) { GTEST_SKIP() << "built without CUBESERVER_LOCK_CHECK"; }

#endif

}  // namespace
