// Ordering and grouping of cube-info lists by field values.
//
// Both work over any list of entries through a reader of one field value,
// getFieldValue(entry, field id, CFieldValue&) (the pool entry's
// GetFieldValue, or GetCubeInfoFieldValue over cube info objects). Each
// value is read once, under that entry's own lock; no other lock is held
// while values are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/comshared/condition.h"
#include "platform/comshared/condition_tree.h"
#include "platform/synch/critical_section.h"
#include "platform/synch/lock_category.h"

// The key a field sorts by: GUID for 1, 2, 3, 18, 20 (a text value's GUID
// conversion); text for 4, 5, 6, 16; int32 for 7, 8, 9, 10, 14, 17;
// date-time for 12, 13, 15. Other fields are not sorted.
enum class CubeInfoSortKey { None, Guid, Text, Int32, DateTime };
CubeInfoSortKey SortKeyOfField(int32_t field);

// The positions of `values` in sorted order: a stable ascending sort by the
// field's key (int32 signed; text by UTF-16 code units, a proper prefix
// first; GUIDs by their four unsigned 32-bit words; date-times by instant),
// read from last to first for any order other than 0. Equal keys keep their
// input order ascending and come out reversed descending.
std::vector<size_t> SortedPositions(const std::vector<ZrCOMShared::CFieldValue>& values, int32_t field,
                                    int32_t order);

// Reorders `list` in place by the field (order 0 ascending, other values
// descending). A field that is not sorted leaves the list as it is.
template <class Entry, class GetFieldValue>
void SortCubeInfosByField(std::vector<Entry>& list, int32_t field, int32_t order, GetFieldValue&& getFieldValue) {
  if (SortKeyOfField(field) == CubeInfoSortKey::None) return;
  std::vector<ZrCOMShared::CFieldValue> values(list.size());
  for (size_t i = 0; i < list.size(); ++i) getFieldValue(list[i], field, values[i]);
  const std::vector<size_t> positions = SortedPositions(values, field, order);

  std::vector<Entry> sorted;
  sorted.reserve(list.size());
  {
    ZrSynch::CriticalSection sortList(ZrSynch::LockCategory::kList);
    ZrSynch::CriticalSection::SmartLock guard(sortList);
    for (size_t position : positions) sorted.push_back(std::move(list[position]));
  }
  list = std::move(sorted);
}

// Counts one cube into the tree: the root, then for each level field the
// child under the cube's value of that field (made on first use).
void CountInGroupTree(ZrCOMShared::TreeNode& root, const std::vector<int32_t>& levels,
                      const std::function<void(int32_t field, ZrCOMShared::CFieldValue& value)>& valueOf);

// Counts every entry of `list` into `root`, level by level.
template <class Entry, class GetFieldValue>
void GroupCubeInfosByFields(ZrCOMShared::Tree& root, const std::vector<int32_t>& levels,
                            const std::vector<Entry>& list, GetFieldValue&& getFieldValue) {
  for (const Entry& entry : list) {
    CountInGroupTree(root, levels, [&](int32_t field, ZrCOMShared::CFieldValue& value) {
      getFieldValue(entry, field, value);
    });
  }
}
