// The complete types of the manager's two tables and their items, for the
// manager's source files that create, walk or release the tables.
#pragma once

#include "CubeServer/manager/tables/cube_lookup_item.h"
#include "CubeServer/manager/tables/cube_lookup_key.h"
#include "CubeServer/manager/tables/pool_entry.h"
#include "CubeServer/manager/tables/rc_hash_table.h"
