// Memory of its own for large buffers (ZrDataType::Binary): mappings in whole
// large pages, aligned to one, so that filling fresh memory does not fault in
// every 4 KiB page one by one.
//
// Buffers of exactly one large page (the chunks of large memory streams) are
// made and freed over and over; the kernel zeroes each fresh page, which costs
// about as much as filling it. So a freed one-page buffer is kept for the next
// one, in a small process-wide cache:
// - at most kCachedPages pages (32 MiB); a page freed beyond that is unmapped;
// - a kept page is advised MADV_FREE: the kernel takes it back whenever it
//   needs memory, before it swaps anything (taken back, it reads as zeros
//   again), so the cache never holds memory that the system wants;
// - when a mapping fails, the cache is emptied and the mapping tried again.
// Kept pages belong to no memory contract and to no cube's account: like the
// C library's own free lists they are idle memory of the process, bounded by
// the cap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZrDataType::large_pages {

constexpr size_t kPageSize = size_t{2} << 20;
constexpr size_t kCachedPages = 16;

struct Mapping {
  uint8_t* data;
  bool zeroed;  // fresh from the kernel; a page from the cache holds old bytes
};

// `size` bytes, a multiple of kPageSize. Throws std::bad_alloc.
Mapping Map(size_t size);
// Gives back what Map gave.
void Unmap(uint8_t* data, size_t size);

// Unmaps every kept page.
void ReleaseCached();
size_t CachedPageCount();

}  // namespace ZrDataType::large_pages
