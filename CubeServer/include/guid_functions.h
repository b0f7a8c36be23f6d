// The GUID comparisons shared by the manager's code. GuidLess is the one order
// of every GUID set and map of the module, the GUID's own: the four 32-bit
// words, first to last, compared as unsigned numbers.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/com/guid.h"

// 1 when all four 32-bit words are equal.
inline int GuidEquals(const GUID& a, const GUID& b) noexcept { return std::memcmp(&a, &b, sizeof(GUID)) == 0 ? 1 : 0; }

// 1 when all four words are 0.
inline int IsNullGuid(const GUID& guid) noexcept { return GuidEquals(guid, GUID_NULL); }

// The GUID's own order (platform/com/guid.h), so that sets of GUIDs, of GUID
// pairs and of keys that hold them sort alike.
inline bool GuidLess(const GUID& a, const GUID& b) noexcept { return a < b; }

// Comparator for std::map and std::set keyed by GUID.
struct GuidLessC {
  bool operator()(const GUID& a, const GUID& b) const noexcept { return GuidLess(a, b); }
};
