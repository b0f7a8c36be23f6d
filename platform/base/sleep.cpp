/*
 * Passes the wait on to the current runtime, looked up anew on each call.
 */
#include "platform/base/sleep.h"

#include "platform/runtime/runtime.h"

namespace ZrBase {

void Sleep(uint32_t milliseconds) { ZrRuntime::Current().Sleep(milliseconds); }

}  // namespace ZrBase
