#include "platform/datatype/large_pages.h"

#include <sys/mman.h>

#include <mutex>
#include <new>

namespace ZrDataType::large_pages {
namespace {

// Constant-initialised and never destroyed, so buffers freed while the
// process exits still find it.
struct Cache {
  std::mutex mutex;
  uint8_t* pages[kCachedPages] = {};
  size_t count = 0;
};
constinit Cache gCache;

uint8_t* TakeCached() {
  std::lock_guard<std::mutex> guard(gCache.mutex);
  return gCache.count == 0 ? nullptr : gCache.pages[--gCache.count];
}

bool KeepCached(uint8_t* page) {
  std::lock_guard<std::mutex> guard(gCache.mutex);
  if (gCache.count == kCachedPages) return false;
  gCache.pages[gCache.count++] = page;
  return true;
}

// A mapping of `size` bytes aligned to a large page, so that the system can
// back it with large pages when asked to; null when refused.
uint8_t* MapAligned(size_t size) {
  const size_t spare = kPageSize;
  void* raw = ::mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* begin = static_cast<uint8_t*>(raw);
  const auto address = reinterpret_cast<uintptr_t>(begin);
  auto* aligned = reinterpret_cast<uint8_t*>((address + kPageSize - 1) & ~(uintptr_t{kPageSize} - 1));
  const size_t head = static_cast<size_t>(aligned - begin);
  if (head > 0) ::munmap(begin, head);
  if (spare - head > 0) ::munmap(aligned + size, spare - head);
  // Advice only: without large pages the buffer works the same, just slower.
  ::madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

}  // namespace

Mapping Map(size_t size) {
  if (size == kPageSize) {
    if (uint8_t* page = TakeCached()) return {page, false};
  }
  uint8_t* fresh = MapAligned(size);
  if (fresh == nullptr) {
    ReleaseCached();
    fresh = MapAligned(size);
  }
  if (fresh == nullptr) throw std::bad_alloc();
  return {fresh, true};
}

void Unmap(uint8_t* data, size_t size) {
  if (size == kPageSize) {
    // The bytes are given up; the mapping stays for the next buffer.
    ::madvise(data, size, MADV_FREE);
    if (KeepCached(data)) return;
  }
  ::munmap(data, size);
}

void ReleaseCached() {
  for (uint8_t* page = TakeCached(); page != nullptr; page = TakeCached()) ::munmap(page, kPageSize);
}

size_t CachedPageCount() {
  std::lock_guard<std::mutex> guard(gCache.mutex);
  return gCache.count;
}

}  // namespace ZrDataType::large_pages
