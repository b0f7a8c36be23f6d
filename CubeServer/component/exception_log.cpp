// Where exceptions caught at the module's boundaries (entry points, guards)
// are logged: the ("Cube Server", "Error") router of the module globals.
#include <new>
#include <string>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/scope_guard.h"
#include "platform/base/message.h"

namespace {

constexpr uint32_t kExceptionCaught = 0x80043046u;
constexpr uint32_t kUnknownExceptionCaught = 0x80043045u;

// Logs and tells whether the failure was an allocation failure.
bool LogCaught(const char* where, std::exception_ptr failure) {
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    if (globals) globals->CubeServerError().LogMessage(kExceptionCaught, "KPL_EXCEPTION_CAUGHT", where, "out of memory");
    return true;
  } catch (const ZrBase::Message& message) {
    if (globals) globals->CubeServerError().LogMessage(kExceptionCaught, "KPL_EXCEPTION_CAUGHT", where, message);
  } catch (const std::exception& error) {
    if (globals) globals->CubeServerError().LogMessage(kExceptionCaught, "KPL_EXCEPTION_CAUGHT", where, error.what());
  } catch (...) {
    if (globals) {
      globals->CubeServerError().LogMessage(kUnknownExceptionCaught, "KPL_UNKNOWN_EXCEPTION_CAUGHT",
                                            std::string("FATAL ERROR::UNKNOWN EXCEPTION::") + where);
    }
  }
  return false;
}

}  // namespace

HRESULT ComEntryFailed(const char* where, std::exception_ptr failure) noexcept {
  try {
    return LogCaught(where, failure) ? E_OUTOFMEMORY : E_FAIL;
  } catch (...) {
    return E_FAIL;  // logging itself failed
  }
}

void LogGuardedCallFailure(const char* guard, std::exception_ptr failure) noexcept {
  try {
    LogCaught(guard, failure);
  } catch (...) {
  }
}
