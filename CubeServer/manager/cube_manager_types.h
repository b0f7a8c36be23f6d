// The records and table types a cube manager keeps: the two hash tables, the
// per-user quota entries, the deferred deletions and the per-node cluster
// state. The tables' item, key and hash types are declared here only; their
// definitions live with the tables.
#pragma once

#include <cstdint>
#include <list>

#include "CubeServer/include/host/cluster_service.h"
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

// One queued cube change of another node.
struct ClusterCubeMessage {
  ULONG opCode = 0;
  ZrCOM::ComPtr<ICLYRCubeInfo> cubeInfo;
  ZrCOM::ComPtr<IUnknown> promptAnswers;  // may be null
};

// The changes of one node, first in first out.
using ClusterMessageQueue = std::list<ZrSynch::SmartPtr<ClusterCubeMessage>>;

// What the manager knows of another node of the cluster.
class ClusterNodeEntry {
 public:
  // With a new reference each (null until the node's table is installed).
  ZrCOM::ComPtr<ICLYRClusterNodeInfo> GetNodeInfo() const;
  ZrBase::SmartPtrI<CubeLookupTable> GetLKUPTable() const;

  ZrCOM::ComPtr<ICLYRClusterNodeInfo> nodeInfo;
  ZrBase::SmartPtrI<CubeLookupTable> lookupTable;
  bool stale = false;  // used during a membership update
  bool ready = false;  // table installed and queued messages applied
};
