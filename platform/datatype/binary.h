// ZrDataType::Binary: a byte buffer with a size and a capacity. Readers make
// the whole capacity available, read into it, then shorten it by what the read
// did not fill.
//
// The bytes past the size are not initialised: a buffer that is about to be
// overwritten is never zero-filled first. Large buffers (bulk data: cube
// streams, whole files) live in memory of their own, mapped with large pages
// where the system grants them, so that filling fresh memory does not fault
// in every 4 KiB page one by one (large_pages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ZrDataType {

class Binary {
 public:
  // `size` zero bytes; capacity equals size (or a little more for a large
  // buffer).
  explicit Binary(size_t size = 0);
  // `size` bytes that the caller overwrites at once (not initialised).
  static Binary Uninitialized(size_t size);

  Binary(const Binary& other);
  Binary& operator=(const Binary& other);
  Binary(Binary&& other) noexcept;
  Binary& operator=(Binary&& other) noexcept;
  ~Binary();

  uint8_t* GetData() { return data_; }
  const uint8_t* GetData() const { return data_; }
  size_t GetSize() const { return size_; }
  size_t GetCapacity() const { return capacity_; }

  // Grows the capacity when the size needs it; the bytes between the old and
  // the new size are zero.
  void SetSize(size_t size);
  // Grows the capacity (the new bytes are not initialised).
  void Reserve(size_t capacity);
  // The size becomes the capacity, ready for a read into the whole buffer;
  // the bytes past the old size are not initialised until read into.
  void UseWholeCapacity() { size_ = capacity_; }
  // Drops `count` bytes from the end; more than the size leaves it empty.
  void Shorten(size_t count) { size_ -= count < size_ ? count : size_; }
  void Append(const void* data, size_t length);
  void Clear() { size_ = 0; }

 private:
  // Replaces the storage by one of at least `capacity` bytes that keeps the
  // first `keep` bytes; true when the rest is zero already.
  bool Grow(size_t capacity, size_t keep);
  void Free();

  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
  bool mapped_ = false;  // large pages of its own, else the heap
};

std::unique_ptr<Binary> CreateBinary(size_t size = 0);

}  // namespace ZrDataType
