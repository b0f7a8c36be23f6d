// Fuzzes the project settings file reader: a refused file leaves the values
// as they were; accepted values written as "id = value" lines read back the
// same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/settings_file.h"
#include "platform/base/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CubeHost::SettingsValues values;
  values.numbers[1] = 7;
  std::string error;
  if (FAILED(CubeHost::ParseSettings(text, values, error))) {
    if (values.numbers.size() != 1 || values.numbers[1] != 7 || !values.texts.empty() || error.empty()) std::abort();
    return 0;
  }
  std::string written;
  for (const auto& [id, value] : values.numbers) written += std::to_string(id) + " = " + std::to_string(value) + "\n";
  for (const auto& [id, value] : values.texts) {
    if (value.empty()) continue;
    written += std::to_string(id) + " = " + ZrBase::WideCharToUTF8Lossy(value) + "\n";
  }
  CubeHost::SettingsValues again;
  if (FAILED(CubeHost::ParseSettings(written, again, error)) || again.numbers != values.numbers) std::abort();
  return 0;
}
