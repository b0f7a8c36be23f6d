/*
 * Grows a byte buffer whose vector length is the capacity, while the size in use is counted
 * separately.
 */
#include "platform/datatype/binary.h"

#include <cstring>

namespace ZrDataType {

void Binary::SetSize(size_t size) {
  if (size > storage_.size()) storage_.resize(size);
  // Shrinking keeps the storage, so growing again within the capacity shows the old bytes, not
  // zeros.
  size_ = size;
}

void Binary::Reserve(size_t capacity) {
  if (capacity > storage_.size()) storage_.resize(capacity);
}

void Binary::Append(const void* data, size_t length) {
  if (length == 0) return;
  const size_t at = size_;
  SetSize(at + length);
  std::memcpy(storage_.data() + at, data, length);
}

std::unique_ptr<Binary> CreateBinary(size_t size) { return std::make_unique<Binary>(size); }

}  // namespace ZrDataType
