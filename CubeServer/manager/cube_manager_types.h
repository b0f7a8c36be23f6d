// The records and table types a cube manager keeps: the two hash tables, the
// per-user quota entries and the deferred deletions (the per-node cluster
// state is in CubeServer/cluster/cluster_records.h). The tables' item, key and
// hash types are declared here only; their definitions live with the tables.
#pragma once

#include <cstdint>

#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/include/synch_smart_ptr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/datatype/date_time.h"

struct ICLYRCubeInfo;

template <class Item, class Key, class HashFunction, int32_t Category>
class RCHashTable;
class CubeInfo;
class CubeLKUPItem;
struct CubeLKUPHashFun;
struct LYRIDHashFunction;

// The pool: cube entries by cube instance GUID (bucket locks of category 507).
using CubePoolTable = RCHashTable<CubeInfo, GUID, LYRIDHashFunction, 507>;
// The report look-up table: definition id to the levels below it (bucket
// locks of category 508). One is local; the cluster map holds one per node.
// Its key type, CubeLKUPKey, is the definition id itself (a GUID).
using CubeLookupTable = RCHashTable<CubeLKUPItem, GUID, CubeLKUPHashFun, 508>;

// A user's cube quota and what the user's cubes use of it (KB; -1 quota:
// unlimited; the usage may go below 0).
struct UserQuota {
  int64_t quotaKB = -1;
  int64_t usageKB = 0;
};

// A cube deleted while other nodes may still read its files.
struct PendingDeletion {
  ZrDataType::DateTime deletedAt{0.0};  // local time
  bool foreign = false;
};

