/*
 * Turns the text of a settings file into numbers, texts and user quotas. ReadSettingsFile checks
 * and loads the file, then passes its content to ParseSettings, which splits it into lines, sorts
 * each by its name part, and converts the value. Results reach the caller's values only after the
 * last line has parsed.
 */
#include "host/settings_file.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CubeServer/include/host/project_settings.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"
#include "platform/base/utf.h"

namespace CubeHost {
namespace {

std::string_view Trim(std::string_view text) {
  // '\r' counts as blank so that lines ending in "\r\n" parse like those ending in "\n".
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A whole-text 32-bit integer: decimal or 0x-hexadecimal (a hexadecimal value
// may give the bit pattern of a negative one, as in 0x8000003F).
bool ParseNumber(std::string_view text, LONG& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this branch; it is read as decimal, stops at the 'x' and is
  // refused below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // Unsigned hexadecimal may use all 32 bits: 0xFFFFFFFF gives -1. With a minus sign the signed
  // limits below apply.
  if (base == 16 && !negative) {
    if (magnitude > 0xFFFFFFFFull) return false;
    value = static_cast<LONG>(static_cast<uint32_t>(magnitude));
    return true;
  }
  // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not. Negating in
  // 64 bits keeps that case from overflowing.
  const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  if (magnitude > limit) return false;
  value = negative ? static_cast<LONG>(-static_cast<int64_t>(magnitude)) : static_cast<LONG>(magnitude);
  return true;
}

// A user's own quota: "quota <user id> = MB".
constexpr std::string_view kQuotaPrefix = "quota ";

}  // namespace

bool IsTextSetting(LONG id) { return id == ProjectSetting::kCubeDirectory; }

HRESULT ParseSettings(std::string_view content, SettingsValues& values, std::string& error) {
  // Starts from the caller's values, so settings that the content does not name keep theirs.
  SettingsValues parsed = values;
  size_t lineNumber = 0;
  while (!content.empty()) {
    ++lineNumber;
    const size_t end = content.find('\n');
    std::string_view line = Trim(content.substr(0, end));
    // A last line without '\n' uses up the rest and ends the loop.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    const auto fail = [&](const std::string& what) {
      error = "settings line " + std::to_string(lineNumber) + ": " + what;
      return E_INVALIDARG;
    };
    const size_t equals = line.find('=');
    // Only the first '=' separates, so a text value may contain more of them.
    if (equals == std::string_view::npos) return fail("expected \"id = value\"");
    const std::string_view name = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    // The name is already trimmed, so "quota = 5" lacks the prefix's blank and fails below as a
    // setting number.
    if (name.substr(0, kQuotaPrefix.size()) == kQuotaPrefix) {
      GUID user{};
      LONG quotaMB = 0;
      if (!ZrBase::String2Guid(Trim(name.substr(kQuotaPrefix.size())), user)) return fail("the user id is not a GUID");
      if (!ParseNumber(value, quotaMB) || quotaMB < -1) return fail("the quota is not a number of MB or -1");
      parsed.userQuotasMB[user] = quotaMB;
      continue;
    }
    LONG id = 0;
    if (!ParseNumber(name, id) || id < 0) return fail("the id is not a setting number");
    if (IsTextSetting(id)) {
      try {
        parsed.texts[id] = ZrBase::UTF8ToWideChar(value);
      } catch (const ZrBase::Message&) {
        return fail("the text is not valid UTF-8");
      }
      continue;
    }
    LONG number = 0;
    if (!ParseNumber(value, number)) return fail("the value is not a 32-bit integer");
    parsed.numbers[id] = number;
  }
  values = std::move(parsed);
  return S_OK;
}

HRESULT ReadSettingsFile(const std::string& path, SettingsValues& values, std::string& error) {
  std::error_code status;
  const auto type = std::filesystem::status(path, status).type();
  if (type == std::filesystem::file_type::not_found) return S_FALSE;
  // Directories end here, and so does a path whose status could not be determined.
  if (type != std::filesystem::file_type::regular) {
    error = "the settings file " + path + " is not a readable regular file";
    return E_FAIL;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open the settings file " + path;
    return E_FAIL;
  }
  std::ostringstream content;
  content << file.rdbuf();
  // An empty file sets the fail bit on `content`, not on `file`, so it passes and parses as no
  // settings.
  if (file.bad()) {
    error = "cannot read the settings file " + path;
    return E_FAIL;
  }
  return ParseSettings(content.str(), values, error);
}

}  // namespace CubeHost
