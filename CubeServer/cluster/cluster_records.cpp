/*
 * Hands out counted references to the entry's node info and look-up table.
 */
#include "CubeServer/cluster/cluster_records.h"

#include "CubeServer/manager/tables/manager_tables.h"

ZrCOM::ComPtr<ICLYRClusterNodeInfo> ClusterNodeEntry::GetNodeInfo() const { return nodeInfo; }

ZrBase::SmartPtrI<CubeLookupTable> ClusterNodeEntry::GetLKUPTable() const { return lookupTable; }
