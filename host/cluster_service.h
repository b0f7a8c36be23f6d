// The cluster service of the host stand-in: it records the general cube info
// each node's manager registers and the cube-change batches a manager
// broadcasts. Every node is up unless a test says otherwise; nothing is
// delivered to other nodes (the Redis service of redis_cluster_service.h
// does that).
//
//   auto cluster = CubeHost::MakeClusterService(host.SharedCalls());
//   host.Server()->SetClusterHost(cluster->Unknown());   // Init finds it there
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CubeServer/include/host/cluster_service.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

struct ClusterRegistration {
  GUID projectId{};
  ZrCOM::ComPtr<IUnknown> generalCubeInfo;
};

struct ClusterBroadcast {
  GUID projectId{};
  std::vector<ULONG> opCodes;
};

class ClusterService : public HostObject<ICLYRClusterService> {
 public:
  explicit ClusterService(std::shared_ptr<HostCallSwitch> calls) : calls_(std::move(calls)) {}

  HRESULT BroadcastCubeChange(const GUID* projectId, LONG count, const ULONG* opCodes,
                              ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) override;
  HRESULT IsNodeDown(BSTR nodeName, VARIANT_BOOL* down) override;
  HRESULT RegisterGeneralCubeInfo(REFGUID projectId, IUnknown* generalCubeInfo) override;

  // For tests: the nodes that answer as down.
  void SetNodeDown(const std::u16string& nodeName, bool down);

  std::vector<ClusterRegistration> Registrations() const;
  std::vector<ClusterBroadcast> Broadcasts() const;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  mutable std::mutex mutex_;
  std::vector<ClusterRegistration> registrations_;
  std::vector<ClusterBroadcast> broadcasts_;
  std::set<std::u16string> downNodes_;
};

inline ZrCOM::ComPtr<ClusterService> MakeClusterService(std::shared_ptr<HostCallSwitch> calls) {
  return MakeHostObject<ClusterService>(std::move(calls));
}

}  // namespace CubeHost
