/*
 * Creates events through the current runtime; any non-zero initialState means set.
 */
#include "platform/synch/event.h"

namespace ZrSynch {

std::unique_ptr<Event> CreateEvent(int32_t initialState, bool manualReset) {
  return std::make_unique<Event>(ZrRuntime::Current().CreateEvent(manualReset, initialState != 0));
}

}  // namespace ZrSynch
