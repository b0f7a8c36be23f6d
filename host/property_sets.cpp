/*
 * Stores VARIANT values by set and property id and answers them as copies, with one mutex guarding
 * the map; a later write to the same key replaces the earlier value.
 */
#include "host/property_sets.h"

namespace CubeHost {

PropertySets::PropertySets(std::shared_ptr<HostCallSwitch> calls) : calls_(std::move(calls)) {}

HRESULT PropertySets::GetProperty(REFGUID setId, LONG propertyId, VARIANT* value) {
  HostCallOutcome call = calls_->Enter<ICLYRPropertySets, 13>(HostArgs(setId, propertyId));
  if (call.Fails()) return call.code;
  if (value == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  const auto found = values_.find({setId, propertyId});
  // An unset property is no error: the caller gets an empty VARIANT and S_FALSE, so SUCCEEDED
  // alone does not prove a value.
  if (found == values_.end()) {
    VariantInit(value);
    return call.Answer(S_FALSE);
  }
  if (HRESULT hr = found->second.CopyTo(value); FAILED(hr)) return hr;
  return call.Answer(S_OK);
}

HRESULT PropertySets::SetProperty(REFGUID setId, LONG propertyId, const VARIANT* value) {
  HostCallOutcome call = calls_->Enter<ICLYRPropertySets, kUnpositionedBase + 0>(HostArgs(setId, propertyId));
  if (call.Fails()) return call.code;
  if (value == nullptr) return E_POINTER;
  ZrCOM::Variant copy;
  // Copying before locking keeps the stored value unchanged if the copy fails, and holds the lock
  // only for the move.
  if (HRESULT hr = VariantCopy(copy.Receive(), value); FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  values_[{setId, propertyId}] = std::move(copy);
  return call.Answer(S_OK);
}

void PropertySets::Put(const GUID& setId, LONG propertyId, const ZrCOM::Variant& value) {
  std::lock_guard lock(mutex_);
  values_[{setId, propertyId}] = value;
}

}  // namespace CubeHost
