// The project settings file: one setting a line, "id = value", where id is a
// setting's number and value an integer (decimal, or hexadecimal after "0x",
// optionally negative) or, for the cube directory, a text (the rest of the
// line, UTF-8, surrounding blanks removed). A line "quota <user id> = MB"
// gives that user a cube quota of its own (-1 unlimited) in place of the
// project's. Blank lines and lines starting with '#' are ignored. A setting
// named twice takes its last value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"

namespace CubeHost {

struct SettingsValues {
  std::map<LONG, LONG> numbers;
  std::map<LONG, std::u16string> texts;
  // Users' own cube quotas in MB, by user id.
  std::map<GUID, LONG> userQuotasMB;
};

// The values of the settings that hold text rather than a number.
bool IsTextSetting(LONG id);

// Parses a file's content. On a bad line: E_INVALIDARG, `error` names the
// line and what is wrong with it, and `values` is left as it was.
HRESULT ParseSettings(std::string_view content, SettingsValues& values, std::string& error);

// Reads and parses a file. A missing file gives S_FALSE and no values (every
// setting keeps its default); a file that cannot be read gives E_FAIL.
HRESULT ReadSettingsFile(const std::string& path, SettingsValues& values, std::string& error);

}  // namespace CubeHost
