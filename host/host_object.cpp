#include "host/host_object.h"

#include "host/striped_counter.h"

namespace CubeHost {
namespace {
// Every host object a request makes counts here, on many threads at once.
StripedCounter liveObjects;
}

int64_t LiveHostObjects() { return liveObjects.Sum(); }

namespace host_object_detail {
void CountObject(int delta) { liveObjects.Add(delta); }
}  // namespace host_object_detail

}  // namespace CubeHost
