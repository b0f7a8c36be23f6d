// Heap buffers of medium size for ZrDataType::Binary. A memory stream grows
// through chunks of 4 KiB up to about 1 MiB before its chunks become large
// pages, and every large stream makes and frees that same run of chunks.
// Freed, the C library gives such memory back to the kernel (it trims its
// heap, or unmaps a block of its own), so the next stream faulted each 4 KiB
// page of it in again. A freed buffer of at least kSmallest bytes is kept for
// the next buffer of exactly its capacity instead, in a small process-wide
// cache:
// - at most kCachedBytes (4 MiB) in all; a buffer freed beyond that is freed;
// - when an allocation fails, the cache is emptied and it is tried again.
// Kept buffers belong to no memory contract and to no cube's account: like
// the C library's own free lists they are idle memory of the process,
// bounded by the cap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZrDataType::medium_buffers {

constexpr size_t kSmallest = size_t{64} << 10;
constexpr size_t kCachedBytes = size_t{4} << 20;

// A kept buffer of exactly `capacity` bytes (its old bytes in it); null when
// none is kept.
uint8_t* Take(size_t capacity);
// Keeps a malloc'd buffer of `capacity` bytes; false when it does not fit
// under the cap (the caller frees it then).
bool Keep(uint8_t* data, size_t capacity);

// Frees every kept buffer.
void ReleaseCached();
size_t CachedBytes();

}  // namespace ZrDataType::medium_buffers
