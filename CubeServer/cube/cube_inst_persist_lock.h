// The persist lock of a cube (category 536): one per cube id in the process,
// shared by every instance that carries the id, so the pooled instance and a
// copy being published never write the same files at the same time. It is
// taken before any cube instance's object lock and is re-entrant, so a caller
// that holds it across a persist and a swap may let the persist take it again.
#pragma once

#include <memory>

#include "platform/com/guid.h"
#include "platform/synch/critical_section.h"

namespace CubeInstPersistLock {

// The lock of `cubeId`; it lives while anyone holds it.
std::shared_ptr<ZrSynch::CriticalSection> For(const GUID& cubeId);

}  // namespace CubeInstPersistLock
