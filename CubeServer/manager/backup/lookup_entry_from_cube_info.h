// Entering a pooled cube into a look-up table from what its cube info says:
// the report definition id, and the level-1 key of its locales and
// database connections. The level-2 key (the report's prompt answers) is the
// caller's: a cube info does not hold the answers.
#pragma once

#include "CubeServer/manager/cube_manager_types.h"
#include "CubeServer/manager/tables/manager_tables.h"

class CLYRCubeInst;

namespace LookupEntryFromCubeInfo {

// Makes the table name `cube` under (definition id, level2, its level-1
// key), adding the definition's item or the level-2 entry where missing.
// S_OK entered; S_FALSE when that level-1 key already names a cube (it is
// kept); E_INVALIDARG without definition id; the cube info's code when its
// level-1 key cannot be read; E_UNEXPECTED when the table refuses the item.
HRESULT Add(CubeLookupTable& table, CLYRCubeInst& cube, const CLYRReportCacheL2MapKey& level2);

}  // namespace LookupEntryFromCubeInfo
