#include "platform/datatype/binary.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace ZrDataType {
namespace {

// From this size on a buffer gets a mapping of its own, in whole large pages
// (a buffer within a sixteenth of a large page is given the whole page: a
// copy of a full stream chunk is a little smaller than the chunk).
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kLargeFrom = kLargePage - kLargePage / 16;

size_t RoundUpToLargePages(size_t size) { return (size + kLargePage - 1) & ~(kLargePage - 1); }

// A mapping of `size` bytes (a multiple of kLargePage) aligned to a large
// page, so that the system can back it with large pages when asked to.
uint8_t* MapLarge(size_t size) {
  const size_t spare = kLargePage;
  void* raw = ::mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* begin = static_cast<uint8_t*>(raw);
  const auto address = reinterpret_cast<uintptr_t>(begin);
  auto* aligned = reinterpret_cast<uint8_t*>((address + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1));
  const size_t head = static_cast<size_t>(aligned - begin);
  if (head > 0) ::munmap(begin, head);
  if (spare - head > 0) ::munmap(aligned + size, spare - head);
  // Advice only: without large pages the buffer works the same, just slower.
  ::madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

}  // namespace

Binary::Binary(size_t size) {
  if (size == 0) return;
  Grow(size, 0);
  // Fresh mappings are zero already.
  if (!mapped_) std::memset(data_, 0, size);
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
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
}

void Binary::Grow(size_t capacity, size_t keep) {
  const bool large = capacity >= kLargeFrom;
  if (large && capacity > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
  const size_t granted = large ? RoundUpToLargePages(capacity) : capacity;
  uint8_t* fresh = large ? MapLarge(granted) : static_cast<uint8_t*>(std::malloc(granted));
  if (fresh == nullptr) throw std::bad_alloc();
  if (keep > 0) std::memcpy(fresh, data_, keep);
  Free();
  data_ = fresh;
  capacity_ = granted;
  mapped_ = large;
}

void Binary::SetSize(size_t size) {
  if (size > capacity_) Grow(std::max(size, capacity_ * 2), size_);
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
