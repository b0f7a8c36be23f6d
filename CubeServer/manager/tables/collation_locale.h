// The process-wide locale that string collation follows. It starts unset
// (127) and is set once, by the first cube load that reads it from the
// server configuration. Loads run in parallel, so it is read and written
// atomically.
#pragma once

#include <atomic>
#include <cstdint>

namespace ZrFormat {

inline constexpr int32_t kUnsetCollationLocale = 127;

extern std::atomic<int32_t> gServerDefaultLocaleForStringCollation;

// The locale of the process's user (English, United States).
int32_t GetUserDefaultLCID();

}  // namespace ZrFormat
