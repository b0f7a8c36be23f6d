/*
 * Stores bytes on the heap or, for large capacities, in a large-page mapping. Constructors,
 * SetSize, Reserve and Append get their storage through Grow, which allocates first, copies the
 * kept prefix and only then frees the old block, so a failed allocation leaves the buffer as it
 * was. Grow does not touch size_; its callers set that. Free picks the way to give memory back
 * from mapped_ and capacity_, so these must change together with data_.
 */
#include "platform/datatype/binary.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/datatype/large_pages.h"
#include "platform/datatype/medium_buffers.h"

namespace ZrDataType {
namespace {

// From this size on a buffer gets a mapping of its own, in whole large pages
// (a buffer within a sixteenth of a large page is given the whole page: a
// copy of a full stream chunk is a little smaller than the chunk).
constexpr size_t kLargePage = large_pages::kPageSize;
// With 2 MiB pages this is 1966080 bytes: that request is granted 2097152, while 1966079 stays on
// the heap with its exact capacity.
constexpr size_t kLargeFrom = kLargePage - kLargePage / 16;

size_t RoundUpToLargePages(size_t size) { return (size + kLargePage - 1) & ~(kLargePage - 1); }

// A heap buffer of `capacity` bytes, a kept one where there is one.
uint8_t* AllocateOnHeap(size_t capacity) {
  const bool medium = capacity >= medium_buffers::kSmallest;
  if (medium) {
    if (uint8_t* kept = medium_buffers::Take(capacity)) return kept;
  }
  auto* data = static_cast<uint8_t*>(std::malloc(capacity));
  // Kept buffers may hold the memory that malloc lacks, so medium requests get one more try after
  // those are freed.
  if (data == nullptr && medium) {
    medium_buffers::ReleaseCached();
    data = static_cast<uint8_t*>(std::malloc(capacity));
  }
  if (data == nullptr) throw std::bad_alloc();
  return data;
}

}  // namespace

Binary::Binary(size_t size) {
  if (size == 0) return;
  // Fresh mappings are zero already.
  if (!Grow(size, 0)) std::memset(data_, 0, size);
  size_ = size;
}

Binary Binary::Uninitialized(size_t size) {
  Binary buffer;
  if (size > 0) buffer.Grow(size, 0);
  buffer.size_ = size;
  return buffer;
}

Binary::Binary(const Binary& other) {
  if (other.size_ == 0) return;
  Grow(other.size_, 0);
  std::memcpy(data_, other.data_, other.size_);
  size_ = other.size_;
}

Binary& Binary::operator=(const Binary& other) {
  if (this != &other) *this = Binary(other);
  return *this;
}

Binary::Binary(Binary&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

Binary& Binary::operator=(Binary&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

Binary::~Binary() { Free(); }

void Binary::Free() {
  if (data_ == nullptr) return;
  if (mapped_) {
    large_pages::Unmap(data_, capacity_);
  } else if (!medium_buffers::Keep(data_, capacity_)) {
    std::free(data_);
  }
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
}

bool Binary::Grow(size_t capacity, size_t keep) {
  const bool large = capacity >= kLargeFrom;
  // Leaves room for rounding up and for the extra page that Map adds to align the mapping;
  // otherwise either sum could wrap to a small size.
  if (large && capacity > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
  const size_t granted = large ? RoundUpToLargePages(capacity) : capacity;
  large_pages::Mapping fresh{nullptr, false};
  if (large) {
    fresh = large_pages::Map(granted);
  } else {
    fresh.data = AllocateOnHeap(granted);
  }
  if (keep > 0) std::memcpy(fresh.data, data_, keep);
  // Must come before the new values are stored: it releases by the old capacity_ and mapped_, then
  // resets them.
  Free();
  data_ = fresh.data;
  capacity_ = granted;
  mapped_ = large;
  return fresh.zeroed;
}

void Binary::SetSize(size_t size) {
  // Doubling keeps repeated small growth cheap: from capacity 100, a size of 101 grants 200.
  if (size > capacity_) Grow(std::max(size, capacity_ * 2), size_);
  // Shorten and Clear leave old bytes past the size, so zeroing is needed even when nothing grew.
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  size_ = size;
}

void Binary::Reserve(size_t capacity) {
  if (capacity > capacity_) Grow(capacity, size_);
}

void Binary::Append(const void* data, size_t length) {
  if (length == 0) return;
  const size_t at = size_;
  if (at + length > capacity_) Grow(std::max(at + length, capacity_ * 2), at);
  std::memcpy(data_ + at, data, length);
  size_ = at + length;
}

std::unique_ptr<Binary> CreateBinary(size_t size) { return std::make_unique<Binary>(size); }

}  // namespace ZrDataType
