// What a cube manager keeps of the other nodes of its cluster: the codes of
// the cube changes nodes send each other, one entry per other node (its node
// information and its look-up table), and the changes queued per sender until
// that node's table is installed.
//
//   ClusterNodeEntry& node = clusterMap_[u"NODE2"];        // under the cluster lock
//   ZrBase::SmartPtrI<CubeLookupTable> table = node.GetLKUPTable();
//   // ...release the cluster lock, then walk `table` under its bucket locks
#pragma once

#include <list>
#include <string_view>

#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/include/synch_smart_ptr.h"
#include "CubeServer/manager/cube_manager_types.h"
#include "platform/com/com_ptr.h"
#include "platform/com/types.h"

// The code of one cube change; any other code changes nothing.
namespace ClusterOpCode {
inline constexpr ULONG kCreatedOrUpdated = 1;
inline constexpr ULONG kDeleted = 2;
inline constexpr ULONG kActivated = 3;
inline constexpr ULONG kDeactivated = 4;
inline constexpr ULONG kFilesWritten = 5;
inline constexpr ULONG kSizeChanged = 7;
}  // namespace ClusterOpCode

// The id of a foreign cube that is to be added is pooled already.
inline constexpr HRESULT kCubeIdPooled = MakeHResult(0x800645DAu);

// One queued cube change of another node.
struct ClusterCubeMessage {
  ULONG opCode = 0;
  ZrCOM::ComPtr<ICLYRCubeInfo> cubeInfo;
  ZrCOM::ComPtr<IUnknown> promptAnswers;  // may be null
};

// The changes of one node, first in first out.
using ClusterMessageQueue = std::list<ZrSynch::SmartPtr<ClusterCubeMessage>>;

// What the manager knows of another node of the cluster. Its fields are
// guarded by the manager's cluster lock.
class ClusterNodeEntry {
 public:
  // With a new reference each (null until the node's table is installed).
  ZrCOM::ComPtr<ICLYRClusterNodeInfo> GetNodeInfo() const;
  ZrBase::SmartPtrI<CubeLookupTable> GetLKUPTable() const;
  // Its table and node info are installed: its changes apply at once.
  bool Installed() const { return nodeInfo && lookupTable.Get() != nullptr; }

  ZrCOM::ComPtr<ICLYRClusterNodeInfo> nodeInfo;
  ZrBase::SmartPtrI<CubeLookupTable> lookupTable;
  bool stale = false;  // used during a membership update
  bool ready = false;  // table installed and queued messages applied
};

namespace ClusterNames {

// A node name that may compose a path: a plain host name of letters, digits,
// '-' and '.', not empty and not "." or "..".
inline bool IsPlainNodeName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u".." || name.size() > 255) return false;
  for (const char16_t unit : name) {
    const bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                       (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace ClusterNames
