// Property values of an object by (property set, property id).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "CubeServer/include/host/property_sets.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

class PropertySets : public HostObject<ICLYRPropertySets> {
 public:
  explicit PropertySets(std::shared_ptr<HostCallSwitch> calls);

  HRESULT GetProperty(REFGUID setId, LONG propertyId, VARIANT* value) override;
  HRESULT SetProperty(REFGUID setId, LONG propertyId, const VARIANT* value) override;

  // For the host and tests, without a host call.
  void Put(const GUID& setId, LONG propertyId, const ZrCOM::Variant& value);

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  std::mutex mutex_;
  std::map<std::pair<GUID, LONG>, ZrCOM::Variant> values_;
};

}  // namespace CubeHost
