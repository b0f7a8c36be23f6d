// The arithmetic of the cube memory account. The accounts are 64-bit KB;
// the amounts passed between the memory operations (deltas, needed KB,
// targets) are 32-bit KB, so every 64-bit result that becomes such an amount
// is computed in 64 bits and clamped, never wrapped.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/com/types.h"

namespace CubeMemory {

inline constexpr int64_t kUnlimitedKB = std::numeric_limits<int64_t>::max();

// A 64-bit KB amount as a 32-bit one, saturated at both ends.
constexpr LONG ClampToLong(int64_t kb) {
  if (kb > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  if (kb < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(kb);
}

// How far a charge of `deltaKB` takes `usageKB` over `limitKB`; 0 when it
// stays within the limit or is no charge.
constexpr LONG OverflowKB(int64_t usageKB, int64_t limitKB, LONG deltaKB) {
  if (deltaKB <= 0 || usageKB <= limitKB - deltaKB) return 0;
  return ClampToLong(usageKB - limitKB + deltaKB);
}

// What a swap tries to free: factor x needed.
constexpr LONG SwapTargetKB(int32_t swapFactor, LONG neededKB) {
  return ClampToLong(int64_t{swapFactor} * neededKB);
}

// The change passed on to the server account: a refund is cut to what the
// project holds, so that both accounts fall by the same amount even when the
// project's would go below 0.
constexpr LONG ServerDeltaKB(LONG deltaKB, int64_t projectUsageKB) {
  if (deltaKB >= 0) return deltaKB;
  if (projectUsageKB <= 0) return 0;
  return deltaKB > -projectUsageKB ? deltaKB : ClampToLong(-projectUsageKB);
}

// The usage after a change; never below 0.
constexpr int64_t UsageAfter(int64_t usageKB, LONG deltaKB) {
  const int64_t next = usageKB + deltaKB;
  return next < 0 ? 0 : next;
}

// A limit in MB as callers and messages see it: KB / 1024 as a 32-bit value,
// so the unlimited maximum reads -1.
constexpr LONG MegabytesShown(int64_t kb) {
  return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(kb / 1024)));
}

}  // namespace CubeMemory
