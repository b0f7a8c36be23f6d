// ZrBase::Sleep: waits through the runtime in force, so tests see the sleep
// instead of waiting for it.
#pragma once

#include <cstdint>

namespace ZrBase {

void Sleep(uint32_t milliseconds);

}  // namespace ZrBase
