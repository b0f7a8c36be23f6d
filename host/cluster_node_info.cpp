/*
 * Answers both getters from values fixed at construction, once the shared call switch lets the
 * call through; a failure from the switch is returned before the out pointer is checked.
 */
#include "host/cluster_node_info.h"

namespace CubeHost {

using I = ICLYRClusterNodeInfo;

HRESULT ClusterNodeInfo::GetCubePath(BSTR* path) {
  HostCallOutcome call = calls_->Enter<I, 5>(HostArgs());
  if (call.Fails()) return call.code;
  if (path == nullptr) return E_POINTER;
  *path = ZrCOM::Bstr(cubePath_).Detach();
  // Detach gave the string away, so the caller frees it.
  return call.Answer(*path != nullptr ? S_OK : E_OUTOFMEMORY);
}

HRESULT ClusterNodeInfo::GetBucketExponent(LONG* exponent) {
  HostCallOutcome call = calls_->Enter<I, 10>(HostArgs());
  if (call.Fails()) return call.code;
  if (exponent == nullptr) return E_POINTER;
  *exponent = bucketExponent_;
  return call.Answer(S_OK);
}

}  // namespace CubeHost
