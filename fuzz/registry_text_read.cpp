// Fuzzes the registry file reader. Whatever it accepts is written again and
// must read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/message.h"
#include "platform/registry/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string written;
  try {
    written = ZrRegistry::FormatRegistryText(ZrRegistry::ParseRegistryText(text, "fuzz"));
  } catch (const ZrBase::Message&) {
    return 0;
  }
  try {
    if (ZrRegistry::FormatRegistryText(ZrRegistry::ParseRegistryText(written, "rewritten")) != written) std::abort();
  } catch (const ZrBase::Message&) {
    std::abort();
  }
  return 0;
}
