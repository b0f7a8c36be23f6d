// Lock-order categories. Every ZrSynch lock is created with one; the order
// checker (lock_order.h) uses them to refuse nestings the module never makes.
#pragma once

#include <cstdint>

namespace ZrSynch {

// The category a lock reports, plus a variant that tells apart locks which
// share a category but not their nesting rules (the sample-set lock reports
// 504 like the manager lock, yet may be taken under a look-up bucket).
struct LockClass {
  constexpr LockClass(int32_t category) : category(category), variant(0) {}  // NOLINT: implicit on purpose
  constexpr LockClass(int32_t category, int32_t variant) : category(category), variant(variant) {}

  int32_t category;
  int32_t variant;

  friend constexpr bool operator==(const LockClass&, const LockClass&) = default;
};

namespace LockCategory {

inline constexpr int32_t kRequestContext = 300;
inline constexpr int32_t kManager = 504;
inline constexpr int32_t kCubeInstance = 505;     // cube instance or cube-info record
inline constexpr int32_t kCubeInfoCollection = 506;
inline constexpr int32_t kPoolBucket = 507;
inline constexpr int32_t kLookupBucket = 508;     // local look-up bucket or a node's table
inline constexpr int32_t kComponent = 509;
inline constexpr int32_t kNetworkServer = 512;
inline constexpr int32_t kCluster = 513;
inline constexpr int32_t kList = 535;             // name list, load-order list, sort lists
inline constexpr int32_t kPersist = 536;
inline constexpr int32_t kObjectStoreGate = 571;
inline constexpr int32_t kObjectStoreLock = 572;
inline constexpr int32_t kLeaf = -3;              // account, loaded-cube list, log routers, key-manager holder

// The module's sample-cube set lock: category 504, its own nesting rules.
inline constexpr LockClass kSampleSet{kManager, 1};

// The loaded-cube list's lock: a leaf that is never taken while the manager
// lock is held, however deep below it.
inline constexpr LockClass kLoadedCubeList{kLeaf, 1};

}  // namespace LockCategory

}  // namespace ZrSynch
