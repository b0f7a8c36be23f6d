// Property sets of an object: values by (set id, property id).
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct ICLYRPropertySets : IUnknown {
  COM_INTERFACE_IID(ICLYRPropertySets, "B93E0C57-2F6A-4D18-8E4B-71C5A0D9E362");
  static constexpr std::string_view kName = "ICLYRPropertySets";

  // VT_EMPTY (S_FALSE) for a property that is not set.
  virtual HRESULT GetProperty(REFGUID setId, LONG propertyId, VARIANT* value) = 0;       // 13
  virtual HRESULT SetProperty(REFGUID setId, LONG propertyId, const VARIANT* value) = 0;  // unpositioned

  static constexpr HostOperation kOperations[] = {
      {13, "GetProperty"},
      {kUnpositionedBase + 0, "SetProperty", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRPropertySets::kOperations));
