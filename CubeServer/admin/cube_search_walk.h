// The number of pool entries that the search's walks over the whole pool
// have visited in this process: tests and diagnostics read it to tell a
// direct look-up from a walk.
#pragma once

#include <cstdint>

namespace CubeSearchWalk {

int64_t EntriesVisited();

}  // namespace CubeSearchWalk
