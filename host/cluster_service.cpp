/*
 * Records what managers register and broadcast, and answers which nodes are down from a set that
 * SetNodeDown edits. Each interface method first enters the call switch, then checks its
 * arguments, and only then takes the mutex that guards the three containers. A refused call
 * therefore leaves no record.
 */
#include "host/cluster_service.h"

namespace CubeHost {

using I = ICLYRClusterService;

HRESULT ClusterService::BroadcastCubeChange(const GUID* projectId, LONG count, const ULONG* opCodes,
                                            ICLYRCubeInfo* const* cubeInfos, IUnknown* const* /*promptAnswers*/) {
  HostCallOutcome call = calls_->Enter<I, 9>(HostArgs(projectId ? *projectId : GUID_NULL, count));
  if (call.Fails()) return call.code;
  if (projectId == nullptr || count < 0) return E_INVALIDARG;
  // An empty batch may come with null arrays; it is recorded with no op codes. The cube infos must
  // be present for a non-empty batch but are not kept.
  if (count > 0 && (opCodes == nullptr || cubeInfos == nullptr)) return E_INVALIDARG;
  ClusterBroadcast broadcast{*projectId, std::vector<ULONG>(opCodes, opCodes + count)};
  std::lock_guard lock(mutex_);
  broadcasts_.push_back(std::move(broadcast));
  return call.Answer(S_OK);
}

// A null name answers as up, and so does a name never passed to SetNodeDown. Down is -1, the COM
// value for true.
HRESULT ClusterService::IsNodeDown(BSTR nodeName, VARIANT_BOOL* down) {
  HostCallOutcome call = calls_->Enter<I, 14>(HostArgs(static_cast<const char16_t*>(nodeName)));
  if (call.Fails()) return call.code;
  if (down == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *down = nodeName != nullptr && downNodes_.count(std::u16string(static_cast<const char16_t*>(nodeName))) > 0 ? -1 : 0;
  return call.Answer(S_OK);
}

void ClusterService::SetNodeDown(const std::u16string& nodeName, bool down) {
  std::lock_guard lock(mutex_);
  if (down) {
    downNodes_.insert(nodeName);
  } else {
    downNodes_.erase(nodeName);
  }
}

// Registrations are appended without a search, so registering the same object twice gives two
// entries.
HRESULT ClusterService::RegisterGeneralCubeInfo(REFGUID projectId, IUnknown* generalCubeInfo) {
  HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 0>(HostArgs(projectId, generalCubeInfo));
  if (call.Fails()) return call.code;
  if (generalCubeInfo == nullptr) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  registrations_.push_back({projectId, ZrCOM::ComPtr<IUnknown>(generalCubeInfo)});
  return call.Answer(S_OK);
}

// Returns a copy made under the lock, so the caller can walk it while other threads register; the
// copied entries still point to the same COM objects.
std::vector<ClusterRegistration> ClusterService::Registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

std::vector<ClusterBroadcast> ClusterService::Broadcasts() const {
  std::lock_guard lock(mutex_);
  return broadcasts_;
}

}  // namespace CubeHost
