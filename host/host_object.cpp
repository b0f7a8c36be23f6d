/*
 * Keeps one process-wide atomic count that host objects raise on construction and lower on
 * destruction.
 */
#include "host/host_object.h"

namespace CubeHost {
namespace {
std::atomic<int64_t> liveObjects{0};
}

int64_t LiveHostObjects() { return liveObjects.load(std::memory_order_acquire); }

namespace host_object_detail {
void CountObject(int delta) { liveObjects.fetch_add(delta, std::memory_order_acq_rel); }
}  // namespace host_object_detail

}  // namespace CubeHost
