// CubeLoadOrderList: pool entries ordered for loading into memory. Entries are
// kept by a pair of keys, the first (signed) ascending and, among equal
// first keys, the second (unsigned) descending; a new entry goes before the
// entries with equal keys. Read from the back, the list gives the largest
// first key first and, among equal first keys, the smallest second key
// first, with equal keys in the order they were inserted:
//
//   CubeLoadOrderList order;
//   order.Insert(hitCount, persistedKB, entry, true);   // for every cube
//   for (const auto& next : order.BackToFront()) { ...load next... }
//
// It lives for one bulk load. Its lock has category 535 and is taken with no
// other lock held; entries are never released under it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "CubeServer/include/smart_ptr_i.h"
#include "platform/synch/critical_section.h"

class CubeInfo;

class CubeLoadOrderList {
 public:
  struct Keys {
    int32_t first = 0;
    uint32_t second = 0;
  };

  CubeLoadOrderList();
  ~CubeLoadOrderList();
  CubeLoadOrderList(const CubeLoadOrderList&) = delete;
  CubeLoadOrderList& operator=(const CubeLoadOrderList&) = delete;

  // False (nothing inserted) for a null entry, or when refusing duplicates
  // and an entry with equal keys holds the same pool entry.
  bool Insert(Keys keys, CubeInfo* entry, bool refuseDuplicates);
  // Every entry, each with its own reference, from the back of the list to
  // its front.
  std::vector<ZrBase::SmartPtrI<CubeInfo>> BackToFront() const;
  size_t Size() const;

 private:
  // Ordered before: a smaller first key, or an equal first key and a larger
  // second key.
  struct LoadOrder {
    bool operator()(const Keys& a, const Keys& b) const noexcept {
      return a.first < b.first || (a.first == b.first && a.second > b.second);
    }
  };
  using Entries = std::multimap<Keys, ZrBase::SmartPtrI<CubeInfo>, LoadOrder>;

  // Each (keys, pool entry) held, so that refusing a duplicate does not walk
  // every entry of equal keys (a bulk load's cubes often share them all).
  using Held = std::set<std::tuple<int32_t, uint32_t, const CubeInfo*>>;

  mutable ZrSynch::CriticalSection lock_;
  Entries entries_;  // guarded by lock_
  Held held_;        // guarded by lock_
};
