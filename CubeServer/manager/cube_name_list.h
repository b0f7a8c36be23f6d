// CubeNameList: the pool's entries ordered by cube name, for paged and
// filtered listings. Names compare by UTF-16 code units as unsigned numbers
// (a prefix sorts first, case matters); equal names may occur, and a new
// entry goes before the entries with an equal name.
//
// Its lock has category 535 and is taken with no other lock held, except that
// GetPage with a condition takes each cube instance's lock (505) under it.
#pragma once

#include <list>
#include <string>
#include <utility>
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

  // False (nothing inserted) when refusing duplicates and (name, entry) is present.
  bool Insert(const std::u16string& name, CubeInfo* entry, bool refuseDuplicates);
  // Unlinks the first entry of that name holding `entry`; false when none.
  bool Remove(const std::u16string& name, CubeInfo* entry);
  // Empties the list; the references are dropped after the lock is released.
  void Clear();
  // Appends entries start .. start + count - 1 (count < 0: all) of those
  // matching `condition` (an empty condition matches every entry), in name
  // order, each with its own reference.
  void GetPage(const ZrCOMShared::CCondition& condition, LONG start, LONG count,
               std::vector<ZrBase::SmartPtrI<CubeInfo>>& out) const;

 private:
  using Entry = std::pair<std::u16string, ZrBase::SmartPtrI<CubeInfo>>;

  mutable ZrSynch::CriticalSection lock_;
  std::list<Entry> entries_;  // guarded by lock_
};
