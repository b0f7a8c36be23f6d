/*
 * Defines the shared atomic collation locale and answers 1033 as user locale whatever the system
 * setting.
 */
#include "CubeServer/manager/tables/collation_locale.h"

namespace ZrFormat {

std::atomic<int32_t> gServerDefaultLocaleForStringCollation{kUnsetCollationLocale};

int32_t GetUserDefaultLCID() { return 1033; }

}  // namespace ZrFormat
