// The content of a block stream as a sequence of buffers, in order.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/datatype/binary.h"

namespace ZrSerialization {

using BinaryCollection = std::vector<ZrDataType::Binary>;

inline uint64_t TotalSize(const BinaryCollection& collection) {
  uint64_t total = 0;
  for (const auto& buffer : collection) total += buffer.GetSize();
  return total;
}

}  // namespace ZrSerialization
