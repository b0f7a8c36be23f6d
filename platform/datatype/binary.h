// ZrDataType::Binary: a byte buffer with a size and a capacity. Readers make
// the whole capacity available, read into it, then shorten it by what the read
// did not fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ZrDataType {

class Binary {
 public:
  // `size` zero bytes; capacity equals size.
  explicit Binary(size_t size = 0) : storage_(size), size_(size) {}

  uint8_t* GetData() { return storage_.data(); }
  const uint8_t* GetData() const { return storage_.data(); }
  size_t GetSize() const { return size_; }
  size_t GetCapacity() const { return storage_.size(); }

  // Grows the capacity (new bytes are zero) when the size needs it.
  void SetSize(size_t size);
  void Reserve(size_t capacity);
  // The size becomes the capacity, ready for a read into the whole buffer.
  void UseWholeCapacity() { size_ = storage_.size(); }
  // Drops `count` bytes from the end; more than the size leaves it empty.
  void Shorten(size_t count) { size_ -= count < size_ ? count : size_; }
  void Append(const void* data, size_t length);
  void Clear() { size_ = 0; }

 private:
  std::vector<uint8_t> storage_;  // its size is the capacity
  size_t size_;
};

std::unique_ptr<Binary> CreateBinary(size_t size = 0);

}  // namespace ZrDataType
