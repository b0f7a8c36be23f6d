// ZrCOMShared::NewQueryStatisticsInstance: a new, empty statistics object of
// the kind the host's report instances keep, which loads what such an object
// saves. The host registers how to make one when it starts; the module only
// asks for instances. The factory lives in the shared platform library, so the
// host and the module it loads see the same one.
#pragma once

#include "platform/com/types.h"

struct ICLYRQueryStatistics;

namespace ZrCOMShared {

// Gives a new object with one reference, or a failure.
using QueryStatisticsFactory = HRESULT (*)(ICLYRQueryStatistics** statistics);

// Installs the factory (null removes it); returns the one it replaces.
QueryStatisticsFactory SetQueryStatisticsFactory(QueryStatisticsFactory factory);

// E_POINTER for a null out-pointer, CLASS_E_CLASSNOTAVAILABLE when no factory
// is installed, else the factory's result. *statistics is null on failure.
HRESULT NewQueryStatisticsInstance(ICLYRQueryStatistics** statistics);

}  // namespace ZrCOMShared
