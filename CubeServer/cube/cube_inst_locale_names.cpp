/*
 * Looks a locale id up in a small fixed table by linear search and returns the English name, or
 * the id's decimal digits when the table has no entry.
 */
#include "CubeServer/cube/cube_inst_locale_names.h"

#include <string_view>

#include "platform/base/utf.h"

namespace CubeLocaleNames {

namespace {

struct LocaleName {
  LONG id;
  std::u16string_view name;
};

constexpr LocaleName kNames[] = {
    {1028, u"Chinese (Traditional, Taiwan)"}, {1031, u"German (Germany)"},
    {1033, u"English (United States)"},       {1034, u"Spanish (Spain, Traditional Sort)"},
    {1036, u"French (France)"},               {1040, u"Italian (Italy)"},
    {1041, u"Japanese (Japan)"},              {1042, u"Korean (Korea)"},
    {1043, u"Dutch (Netherlands)"},           {1045, u"Polish (Poland)"},
    {1046, u"Portuguese (Brazil)"},           {1049, u"Russian (Russia)"},
    {1053, u"Swedish (Sweden)"},              {2052, u"Chinese (Simplified, PRC)"},
    {2057, u"English (United Kingdom)"},      {3082, u"Spanish (Spain, International Sort)"},
    {3084, u"French (Canada)"},
};

}  // namespace

std::u16string GetLocaleString(LONG locale, LONG /*displayLocale*/) {
  for (const LocaleName& entry : kNames) {
    // Ids in the table are unique, so the first match is the only one; the caller gets its own
    // copy of the text.
    if (entry.id == locale) return std::u16string(entry.name);
  }
  // An unlisted id such as 1030 comes back as the text "1030".
  return ZrBase::UTF8ToWideChar(std::to_string(locale));
}

}  // namespace CubeLocaleNames
