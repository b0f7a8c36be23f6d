// The host's cluster service and the node information it hands to a manager.
//
// The service is reached from the server object's cluster host object. It
// carries one project's cube-change batches to the same project's manager on
// every other node, tells whether a node is down, and keeps the general cube
// info that each node's manager registers at start-up.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct ICLYRCubeInfo;

struct ICLYRClusterService : IUnknown {
  COM_INTERFACE_IID(ICLYRClusterService, "A659C77C-E2C0-4F74-972F-5E9FB6CE9594");
  static constexpr std::string_view kName = "ICLYRClusterService";

  // One batch of cube changes of a project: `count` op codes, cube infos and
  // prompt-answer objects (the last array may be null). Delivered to the
  // other nodes later, never inside this call.
  virtual HRESULT BroadcastCubeChange(const GUID* projectId, LONG count, const ULONG* opCodes,
                                      ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) = 0;  // 9
  // *down is -1 when the node is down.
  virtual HRESULT IsNodeDown(BSTR nodeName, VARIANT_BOOL* down) = 0;                                          // 14
  // Registers the project's general cube info (an ILYRGeneralCubeInfo).
  virtual HRESULT RegisterGeneralCubeInfo(REFGUID projectId, IUnknown* generalCubeInfo) = 0;                  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {9, "BroadcastCubeChange"},
      {14, "IsNodeDown"},
      {kUnpositionedBase + 0, "RegisterGeneralCubeInfo", false},
  };
};

// What the host tells a manager about one node of the cluster.
struct ICLYRClusterNodeInfo : IUnknown {
  COM_INTERFACE_IID(ICLYRClusterNodeInfo, "3D8A61F4-29C7-4E05-B1A3-7F60C2E95D1B");
  static constexpr std::string_view kName = "ICLYRClusterNodeInfo";

  // The folder through which the node's cubes are read.
  virtual HRESULT GetCubePath(BSTR* path) = 0;              // 5
  // The bucket exponent of the node's look-up table.
  virtual HRESULT GetBucketExponent(LONG* exponent) = 0;    // 10

  static constexpr HostOperation kOperations[] = {
      {5, "GetCubePath"},
      {10, "GetBucketExponent"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRClusterService::kOperations));
static_assert(HostTableIsWellFormed(ICLYRClusterNodeInfo::kOperations));
