// The first and second objects of a cube's report instance.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

// Leads from a cube's first or second object to the object inside it, through one interface for
// each, with a table that lets the call be traced by number.
struct ICLYRCubeFirstObject : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeFirstObject, "E751D6DE-187B-483A-A9A9-0D3593F229DD");
  static constexpr std::string_view kName = "ICLYRCubeFirstObject";

  virtual HRESULT GetInnerObject(IUnknown** inner) = 0;  // 8

  static constexpr HostOperation kOperations[] = {
      {8, "GetInnerObject"},
  };
};

struct ICLYRCubeSecondObject : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeSecondObject, "E2E1895D-DC16-4A0D-BFF2-71DFAB415431");
  static constexpr std::string_view kName = "ICLYRCubeSecondObject";

  virtual HRESULT GetInnerObject(IUnknown** inner) = 0;  // 5

  // The same method name has number 5 here and 8 in the first object's table, so HostOperationOf
  // must be given the table of the interface that is called.
  static constexpr HostOperation kOperations[] = {
      {5, "GetInnerObject"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRCubeFirstObject::kOperations));
static_assert(HostTableIsWellFormed(ICLYRCubeSecondObject::kOperations));
