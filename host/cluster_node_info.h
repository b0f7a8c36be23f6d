// What the host tells a manager about one node of its cluster: the folder
// through which the node's cubes are read and the bucket exponent of its
// look-up table.
#pragma once

#include <memory>
#include <string>

#include "CubeServer/include/host/cluster_service.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

class ClusterNodeInfo : public HostObject<ICLYRClusterNodeInfo> {
 public:
  ClusterNodeInfo(std::shared_ptr<HostCallSwitch> calls, std::u16string cubePath, LONG bucketExponent)
      : calls_(std::move(calls)), cubePath_(std::move(cubePath)), bucketExponent_(bucketExponent) {}

  HRESULT GetCubePath(BSTR* path) override;
  HRESULT GetBucketExponent(LONG* exponent) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const std::u16string cubePath_;
  const LONG bucketExponent_;
};

inline ZrCOM::ComPtr<ClusterNodeInfo> MakeClusterNodeInfo(std::shared_ptr<HostCallSwitch> calls,
                                                          std::u16string cubePath, LONG bucketExponent) {
  return MakeHostObject<ClusterNodeInfo>(std::move(calls), std::move(cubePath), bucketExponent);
}

}  // namespace CubeHost
