// The routers the cube instance and its files log to, reached through the
// module globals; nothing is logged while the module holds no globals.
#pragma once

#include <string_view>

#include "CubeServer/component/module_globals.h"

namespace CubeInstLog {

template <class... Args>
void Trace(std::string_view pattern, const Args&... args) {
  if (ModuleGlobals* globals = ModuleGlobalsHolder::Get()) globals->CubeServerTrace().Log(pattern, args...);
}

template <class... Args>
void Error(std::string_view pattern, const Args&... args) {
  if (ModuleGlobals* globals = ModuleGlobalsHolder::Get()) globals->CubeServerError().Log(pattern, args...);
}

}  // namespace CubeInstLog

#include "CubeServer/component/message_formatter.h"

namespace CubeInstLog {

// Raises `code` with its own message key and the arguments, through the
// module's error routine; returns the code.
template <class... Args>
HRESULT Raise(HRESULT code, const Args&... args) {
  LYRComError::MessageFormatter formatter(code);
  ((formatter << args), ...);
  return LYRComError::ReportCubeServerError(code, formatter);
}

}  // namespace CubeInstLog
