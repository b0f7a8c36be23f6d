// Fuzzes the reader of the log configuration (CUBESERVER_LOG): any text is
// taken, entries that cannot be read are skipped, and the configuration
// keeps the text it was given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/log/log_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZrLog::Configure(text);
  if (ZrLog::GetConfiguration() != text) std::abort();
  for (const char* category : {"Cube Server", "COM", "Report Server", ""}) {
    for (const char* level : {"Fatal", "Error", "Warning", "Info", "Trace", "Cache Trace", "Off", ""}) {
      ZrLog::IsLevelEnabled(category, level);
    }
  }
  return 0;
}
