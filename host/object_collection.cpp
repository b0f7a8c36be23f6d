/*
 * Serves a fixed list of objects by an index from 1, and builds an object that has only its
 * information part. Calls go through the shared call switch.
 */
#include "host/object_collection.h"

#include "host/host_answers.h"

namespace CubeHost {

ObjectCollection::ObjectCollection(std::shared_ptr<HostCallSwitch> calls, std::vector<ZrCOM::ComPtr<IUnknown>> items)
    : calls_(std::move(calls)), items_(std::move(items)) {}

HRESULT ObjectCollection::GetCount(LONG* count) {
  return AnswerValue<ICLYRObjectCollection, kUnpositionedBase + 0>(*calls_, count, static_cast<LONG>(items_.size()));
}

HRESULT ObjectCollection::GetItem(LONG index, IUnknown** item) {
  // With three items, 1 to 3 pass and 3 reads items_[2]; 0 and 4 stop here. The call is still
  // entered, and a failure set by the switch wins over E_INVALIDARG.
  if (index < 1 || static_cast<size_t>(index) > items_.size()) {
    HostCallOutcome call = calls_->Enter<ICLYRObjectCollection, kUnpositionedBase + 1>(HostArgs(index));
    return call.Fails() ? call.code : E_INVALIDARG;
  }
  return AnswerObject<ICLYRObjectCollection, kUnpositionedBase + 1>(
      *calls_, item, items_[static_cast<size_t>(index) - 1].Get(), HostArgs(index));
}

InfoObject::InfoObject(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                       ObjectInfoFields fields) {
  InitObjectInfo(std::move(calls), std::move(state), std::move(fields));
}

}  // namespace CubeHost
