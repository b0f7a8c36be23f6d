// The source object of a report instance and its object context: where the
// report's definition objects live. This host keeps its definitions in memory,
// so saving and resetting the context have nothing to do.
#pragma once

#include "CubeServer/include/host/publish_objects.h"
#include "host/host_object.h"

namespace CubeHost {

class SourceObject : public HostObject<ICLYRSourceObject, ICLYRObjectContext> {
 public:
  HRESULT GetObjectContext(ICLYRObjectContext** context) override {
    if (context == nullptr) return E_POINTER;
    *context = static_cast<ICLYRObjectContext*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT SaveObjects(LONG) override { return S_OK; }
  HRESULT Reset(LONG) override { return S_OK; }
  HRESULT GetMode(LONG* mode) override {
    if (mode == nullptr) return E_POINTER;
    *mode = 0;
    return S_OK;
  }
  HRESULT Prepare() override { return S_OK; }
};

}  // namespace CubeHost
