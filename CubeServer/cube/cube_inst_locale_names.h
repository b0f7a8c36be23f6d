// Display names of locale ids, for the texts that name a cube's locales
// (offline messages). The format library of this build names locales in
// English only, whatever the display locale; an id it does not know is shown
// as its number.
#pragma once

#include <string>

#include "platform/com/types.h"

namespace CubeLocaleNames {

std::u16string GetLocaleString(LONG locale, LONG displayLocale);

}  // namespace CubeLocaleNames
