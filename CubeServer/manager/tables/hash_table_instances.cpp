// The two tables of the manager, built once here so that every member is
// compiled with the module.
#include "CubeServer/manager/tables/cube_lookup_item.h"
#include "CubeServer/manager/tables/pool_entry.h"
#include "CubeServer/manager/tables/rc_hash_table.h"

template class RCHashTable<CubeInfo, GUID, LYRIDHashFunction, ZrSynch::LockCategory::kPoolBucket>;
template class RCHashTable<CubeLKUPItem, CubeLKUPKey, CubeLKUPHashFun, ZrSynch::LockCategory::kLookupBucket>;
