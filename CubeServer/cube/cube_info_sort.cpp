/*
 * Turns a field id and a list of values into an order of positions, and counts one entry into a
 * tree of groups. The id selects a key type, the values are converted to it, and the sort moves
 * index numbers while the values stay where they are; the caller then applies the positions to its
 * own list. No state is kept between calls.
 */
#include "CubeServer/cube/cube_info_sort.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "CubeServer/include/guid_functions.h"
#include "platform/datatype/date_time.h"

using ZrCOMShared::CFieldValue;

namespace {

template <class Key, class Less>
std::vector<size_t> AscendingPositions(const std::vector<CFieldValue>& values, Less less) {
  std::vector<Key> keys;
  keys.reserve(values.size());
  // Converting up front costs one conversion per value, where converting inside the comparison
  // would repeat it many times.
  for (const CFieldValue& value : values) keys.push_back(static_cast<Key>(value));
  std::vector<size_t> positions(values.size());
  // Positions start as 0, 1, 2 and are sorted through the keys: keys 30, 10, 20 give 1, 2, 0.
  std::iota(positions.begin(), positions.end(), size_t{0});
  // Merge sort: an element moves before another only when its key is less.
  std::stable_sort(positions.begin(), positions.end(),
                   [&](size_t a, size_t b) { return less(keys[a], keys[b]); });
  return positions;
}

}  // namespace

CubeInfoSortKey SortKeyOfField(int32_t field) {
  switch (field) {
    case 1: case 2: case 3: case 18: case 20: return CubeInfoSortKey::Guid;
    case 4: case 5: case 6: case 16: return CubeInfoSortKey::Text;
    case 7: case 8: case 9: case 10: case 14: case 17: return CubeInfoSortKey::Int32;
    case 12: case 13: case 15: return CubeInfoSortKey::DateTime;
    default: return CubeInfoSortKey::None;
  }
}

std::vector<size_t> SortedPositions(const std::vector<CFieldValue>& values, int32_t field, int32_t order) {
  std::vector<size_t> positions;
  switch (SortKeyOfField(field)) {
    case CubeInfoSortKey::Guid: positions = AscendingPositions<GUID>(values, GuidLess); break;
    case CubeInfoSortKey::Text:
      // char16_t is unsigned, so the string order is the code-unit order.
      positions = AscendingPositions<std::u16string>(values, std::less<std::u16string>());
      break;
    case CubeInfoSortKey::Int32: positions = AscendingPositions<int32_t>(values, std::less<int32_t>()); break;
    case CubeInfoSortKey::DateTime:
      positions = AscendingPositions<ZrDataType::DateTime>(values, std::less<ZrDataType::DateTime>());
      break;
    case CubeInfoSortKey::None:
      // The early return skips the reversal below, so an unsorted field keeps its input order
      // whatever the order argument is.
      positions.resize(values.size());
      std::iota(positions.begin(), positions.end(), size_t{0});
      return positions;
  }
  // Keys 5, 5, 3 give 2, 0, 1 ascending and 1, 0, 2 here.
  if (order != 0) std::reverse(positions.begin(), positions.end());
  return positions;
}

void CountInGroupTree(ZrCOMShared::TreeNode& root, const std::vector<int32_t>& levels,
                      const std::function<void(int32_t field, CFieldValue& value)>& valueOf) {
  root.AddOne();
  ZrCOMShared::TreeNode* node = &root;
  for (const int32_t field : levels) {
    CFieldValue value;
    valueOf(field, value);
    // The walk goes one level deeper per field, so two levels raise three counters, and an empty
    // level list raises the root's alone.
    node = &node->Child(field, std::move(value));
    node->AddOne();
  }
}
