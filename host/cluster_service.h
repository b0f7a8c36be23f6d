// The cluster service of the host stand-in: it records the general cube info
// each node's manager registers and the cube-change batches a manager
// broadcasts. Every node is up. Delivering batches to other nodes comes with
// the cluster's messaging.
//
//   auto cluster = CubeHost::MakeClusterService(host.SharedCalls());
//   host.Server()->SetClusterHost(cluster->Unknown());   // Init finds it there
#pragma once

#include <memory>
#include <mutex>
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

  std::vector<ClusterRegistration> Registrations() const;
  std::vector<ClusterBroadcast> Broadcasts() const;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  mutable std::mutex mutex_;
  std::vector<ClusterRegistration> registrations_;
  std::vector<ClusterBroadcast> broadcasts_;
};

inline ZrCOM::ComPtr<ClusterService> MakeClusterService(std::shared_ptr<HostCallSwitch> calls) {
  return MakeHostObject<ClusterService>(std::move(calls));
}

}  // namespace CubeHost
