// The GUID comparisons shared by the manager's code. GuidLess is the one order
// of every GUID set and map of the module: the four 32-bit words, first to
// last, compared as unsigned numbers.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/com/guid.h"

namespace guid_words {
inline void Split(const GUID& guid, uint32_t (&words)[4]) noexcept { std::memcpy(words, &guid, sizeof(words)); }
}  // namespace guid_words

// 1 when all four 32-bit words are equal.
inline int GuidEquals(const GUID& a, const GUID& b) noexcept { return std::memcmp(&a, &b, sizeof(GUID)) == 0 ? 1 : 0; }

// 1 when all four words are 0.
inline int IsNullGuid(const GUID& guid) noexcept { return GuidEquals(guid, GUID_NULL); }

inline bool GuidLess(const GUID& a, const GUID& b) noexcept {
  uint32_t left[4];
  uint32_t right[4];
  guid_words::Split(a, left);
  guid_words::Split(b, right);
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i];
  }
  return false;
}

// Comparator for std::map and std::set keyed by GUID.
struct GuidLessC {
  bool operator()(const GUID& a, const GUID& b) const noexcept { return GuidLess(a, b); }
};
