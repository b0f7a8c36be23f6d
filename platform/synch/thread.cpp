/*
 * Starts a body on a runtime thread and turns a missing body, a system error or lack of memory
 * into ThreadException.
 */
#include "platform/synch/thread.h"

#include <new>
#include <system_error>

#include "platform/base/utf.h"

namespace ZrSynch {

std::unique_ptr<Thread> SpawnThread(std::unique_ptr<Runnable> body) {
  if (!body) {
    throw ThreadException(ZrBase::MESSAGE_DOMAIN_UNKNOWN, 0, u"Cannot start a thread without a body.");
  }
  // Taken before body is moved from; the lambda's plain pointer relies on Thread joining before it
  // deletes the body.
  Runnable* run = body.get();
  try {
    return std::make_unique<Thread>(std::move(body), ZrRuntime::Current().SpawnThread([run] { run->Run(); }));
  } catch (const std::system_error& e) {
    throw ThreadException(ZrBase::MESSAGE_DOMAIN_UNKNOWN, 0,
                          u"Failed to start a thread: " + ZrBase::UTF8ToWideChar(e.what()));
  } catch (const std::bad_alloc&) {
    throw ThreadException(ZrBase::MESSAGE_DOMAIN_UNKNOWN, 0, u"Failed to start a thread: out of memory.");
  }
}

}  // namespace ZrSynch
