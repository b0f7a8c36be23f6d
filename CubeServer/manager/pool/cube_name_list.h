// CubeNameList: the pool's entries ordered by cube name, for paged and
// filtered listings. Names compare by UTF-16 code units as unsigned numbers
// (a prefix sorts first, case matters); equal names may occur, and a new
// entry goes before the entries with an equal name.
//
// Its lock has category 535 and is taken with no other lock held, except that
// GetPage with a condition takes each cube instance's lock (505) under it.
// Pool entries are never released under the lock, so an entry whose last
// reference goes with the list is destroyed outside it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CubeServer/include/smart_ptr_i.h"
#include "platform/com/types.h"
#include "platform/synch/critical_section.h"

class CubeInfo;
namespace ZrCOMShared {
class CCondition;
}

class CubeNameList {
 public:
  CubeNameList();
  ~CubeNameList();  // Clear
  CubeNameList(const CubeNameList&) = delete;
  CubeNameList& operator=(const CubeNameList&) = delete;

  // False (nothing inserted) for a null entry, or when refusing duplicates
  // and (name, entry) is present.
  bool Insert(const std::u16string& name, CubeInfo* entry, bool refuseDuplicates);
  // Unlinks the first entry of that name holding `entry`; false when none.
  bool Remove(const std::u16string& name, CubeInfo* entry);
  // Empties the list; the references are dropped after the lock is released.
  void Clear();
  // Appends entries start .. start + count - 1 (count < 0: all) of those
  // matching `condition` (an empty condition matches every entry), in name
  // order, each with its own reference. Nothing is added when start is
  // negative or not below the number of entries, or count is 0.
  void GetPage(const ZrCOMShared::CCondition& condition, LONG start, LONG count,
               std::vector<ZrBase::SmartPtrI<CubeInfo>>& out) const;
  // The number of entries.
  size_t Size() const;

 private:
  // std::u16string orders by code units as unsigned numbers, a prefix first.
  using Entries = std::multimap<std::u16string, ZrBase::SmartPtrI<CubeInfo>>;

  mutable ZrSynch::CriticalSection lock_;
  Entries entries_;  // guarded by lock_
};
