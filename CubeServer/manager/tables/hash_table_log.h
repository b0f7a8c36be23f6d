// The ("Report Server", ...) routers the manager's tables log on: those of the
// module globals, or, while no globals are held (tests, tools), routers of
// the same names.
#pragma once

#include <cstdint>

namespace ZrLog {
class Router;
}

namespace HashTableLog {

inline constexpr uint32_t kExceptionCaught = 0x80043046u;
inline constexpr uint32_t kUnknownExceptionCaught = 0x80043045u;

ZrLog::Router& CacheTrace();  // ("Report Server", "Cache Trace")
ZrLog::Router& Error();       // ("Report Server", "Error")
ZrLog::Router& Fatal();       // ("Report Server", "Fatal")

}  // namespace HashTableLog
