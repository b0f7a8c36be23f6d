#include "platform/datatype/medium_buffers.h"

#include <cstdlib>
#include <mutex>

namespace ZrDataType::medium_buffers {
namespace {

struct Kept {
  uint8_t* data;
  size_t capacity;
};

constexpr size_t kMostKept = kCachedBytes / kSmallest;

// Constant-initialised and never destroyed, so buffers freed while the
// process exits still find it.
struct Cache {
  std::mutex mutex;
  Kept kept[kMostKept] = {};
  size_t count = 0;
  size_t bytes = 0;
};
constinit Cache gCache;

}  // namespace

uint8_t* Take(size_t capacity) {
  std::lock_guard<std::mutex> guard(gCache.mutex);
  // The latest kept first: its bytes are the likeliest still in the caches.
  for (size_t at = gCache.count; at-- > 0;) {
    if (gCache.kept[at].capacity != capacity) continue;
    uint8_t* data = gCache.kept[at].data;
    gCache.kept[at] = gCache.kept[--gCache.count];
    gCache.bytes -= capacity;
    return data;
  }
  return nullptr;
}

bool Keep(uint8_t* data, size_t capacity) {
  if (capacity < kSmallest) return false;  // small buffers never meet the lock
  std::lock_guard<std::mutex> guard(gCache.mutex);
  if (gCache.count == kMostKept || gCache.bytes + capacity > kCachedBytes) return false;
  gCache.kept[gCache.count++] = {data, capacity};
  gCache.bytes += capacity;
  return true;
}

void ReleaseCached() {
  std::lock_guard<std::mutex> guard(gCache.mutex);
  for (size_t at = 0; at < gCache.count; ++at) std::free(gCache.kept[at].data);
  gCache.count = 0;
  gCache.bytes = 0;
}

size_t CachedBytes() {
  std::lock_guard<std::mutex> guard(gCache.mutex);
  return gCache.bytes;
}

}  // namespace ZrDataType::medium_buffers
