// What the manager asks about the other nodes of its cluster: sending them a
// batch of cube changes, the folder through which a node's cubes are read,
// whether a node is down, and whether this node loads a cube that another
// node published.
#include <string>

#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/ascii_case.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/property_sets.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/base/computer_name.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"
#include "platform/com/variant.h"
#include "platform/comshared/property_set_ids.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;

constexpr std::u16string_view kClusterShare = u"ClusterCube";
// Load flags of the report definition whose node list is read.
constexpr LONG kLoadForNodeList = 0x22;
// Values of the node-loading property.
constexpr LONG kLoadNowhere = 0;
constexpr LONG kLoadByList = 1;
constexpr LONG kLoadByProject = -1;
// Bit of the project's node-loading option that keeps such cubes unloaded.
constexpr uint32_t kProjectLoadsNowhere = 0x1;

GUID CubeIdOf(ICLYRCubeInfo* info) {
  GUID id = GUID_NULL;
  if (info != nullptr) info->GetID(&id);
  return id;
}

// One component of an announced UNC path: not empty, not "." or "..".
bool IsPlainComponent(std::u16string_view part) { return !part.empty() && part != u"." && part != u".."; }

// \\server\share[\rest], whose server is a plain host name and whose parts
// never climb: such a path stays under the UNC root.
bool IsUncPathUnderRoot(std::u16string_view path) {
  if (path.size() < 3 || path[0] != u'\\' || path[1] != u'\\') return false;
  size_t at = 2;
  bool first = true;
  int parts = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of(u"\\/", at);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(at, end - at);
    if (part.empty() && end == path.size() && parts >= 2) break;  // a trailing separator
    if (first ? !ClusterNames::IsPlainNodeName(part) : !IsPlainComponent(part)) return false;
    if (part.find(u':') != std::u16string_view::npos) return false;
    first = false;
    ++parts;
    at = end + 1;
  }
  return parts >= 2;
}

}  // namespace

HRESULT CLYRCubeManager::BroadcastCubeChange(ICLYRClusterService* service, const GUID& projectId, LONG count,
                                             const ULONG* opCodes, ICLYRCubeInfo* const* cubeInfos,
                                             IUnknown* const* promptAnswers) {
  if (service == nullptr) return E_INVALIDARG;
  if (opCodes != nullptr && cubeInfos != nullptr) {
    for (LONG at = 0; at < count; ++at) {
      CubeInstLog::Trace("Broadcast cube change, Op Code %1, Id %2", opCodes[at], CubeIdOf(cubeInfos[at]));
    }
  }
  return service->BroadcastCubeChange(&projectId, count, opCodes, cubeInfos, promptAnswers);
}

// A node name that is no plain host name, or an announced UNC path that
// leaves the UNC root, gives E_UNEXPECTED: neither may lead elsewhere.
HRESULT CLYRCubeManager::hComposeClusterCubePath(const std::u16string& nodeName, const std::u16string& announcedPath,
                                                 BSTR* path) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  if (announcedPath.size() < 2) return E_UNEXPECTED;
  if (!ClusterNames::IsPlainNodeName(nodeName)) {
    CubeInstLog::Error("Cube Manager: the cluster node name \"%1\" is not a host name", nodeName);
    return E_UNEXPECTED;
  }
  std::u16string composed;
  if (announcedPath[0] == u'\\' && announcedPath[1] == u'\\') {
    if (!IsUncPathUnderRoot(announcedPath)) {
      CubeInstLog::Error("Cube Manager: the cube path \"%1\" announced by node %2 is refused", announcedPath,
                         nodeName);
      return E_UNEXPECTED;
    }
    composed = announcedPath;
  } else {
    GUID projectId{};
    {
      ManagerLock hold(GetObjectLock());
      projectId = projectId_;
    }
    try {
      const std::u16string server = u"\\\\" + nodeName;
      const std::u16string folder = u"Server_" + nodeName + u"_P" + ZrBase::Guid2String(projectId);
      composed = ZrFileSystem::CombinePath(ZrFileSystem::CombinePath(server, kClusterShare), folder);
    } catch (const ZrBase::Message&) {
      CubeInstLog::Error("Cube Manager: composing cluster file path failed");
      return E_UNEXPECTED;
    }
  }
  *path = ZrCOM::Bstr(composed).Detach();
  return *path != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Without a cluster service every other node counts as down; otherwise the
// service tells, and a failing question counts as down.
bool CLYRCubeManager::hIsClusterNodeDown(const std::u16string& nodeName) {
  ZrCOM::ComPtr<ICLYRClusterService> service;
  {
    ManagerLock hold(GetObjectLock());
    service = clusterService_;
  }
  if (!service) return true;
  ZrCOM::Bstr name(nodeName);
  VARIANT_BOOL down = 0;
  return FAILED(service->IsNodeDown(name.Get(), &down)) || down == -1;
}

// Yes unless the report's general properties say otherwise: the loading mode
// (property 7) and the node list (property 6), matched as an upper-cased
// substring of the list.
bool CLYRCubeManager::hIsCubeLoadedOnThisServer(ICLYRObjectSource* metadataSource, const GUID& definitionId) {
  if (metadataSource == nullptr) return true;
  ZrCOM::ComPtr<IUnknown> object;
  if (FAILED(metadataSource->LoadObject(definitionId, ObjectType::kReportDefinition, kLoadForNodeList, nullptr, 0, 0,
                                        object.Receive())) ||
      !object) {
    return true;
  }
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (FAILED(object.As(&definition)) || !definition) return true;
  ZrCOM::ComPtr<ICLYRObjectInfo> info;
  if (FAILED(definition->GetObjectInfo(info.Receive())) || !info) return true;
  ZrCOM::ComPtr<ICLYRPropertySets> sets;
  if (FAILED(info->GetPropertySets(sets.Receive())) || !sets) return true;

  ZrCOM::Variant mode;
  if (FAILED(sets->GetProperty(ZrCOMShared::gID_GeneralReportPropertySet, ZrCOMShared::kCubeNodeLoadingProperty,
                               mode.Receive())) ||
      mode.Type() != VT_I4) {
    return true;
  }
  uint32_t projectOption = 0;
  {
    ManagerLock hold(GetObjectLock());
    projectOption = nodeLoadingOption_;
  }
  const LONG value = mode.Get().lVal;
  if (value == kLoadNowhere) return false;
  if (value == kLoadByProject && (projectOption & kProjectLoadsNowhere) != 0) return false;
  if (value != kLoadByList && value != kLoadByProject) return false;

  ZrCOM::Variant list;
  if (FAILED(sets->GetProperty(ZrCOMShared::gID_GeneralReportPropertySet, ZrCOMShared::kCubeNodeListProperty,
                               list.Receive())) ||
      list.Type() != VT_BSTR || list.Get().bstrVal == nullptr) {
    return true;
  }
  std::u16string nodes(static_cast<const char16_t*>(list.Get().bstrVal));
  if (nodes.empty() || AsciiCase::Equal(nodes, u"all")) return true;
  std::u16string own = ZrBase::GetComputerName();
  for (char16_t& unit : nodes) unit = AsciiCase::Upper(unit);
  for (char16_t& unit : own) unit = AsciiCase::Upper(unit);
  return nodes.find(own) != std::u16string::npos;
}
