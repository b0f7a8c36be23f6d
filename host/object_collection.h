// A counted collection of objects (index from 1), and a plain object that only
// tells its object information.
#pragma once

#include <memory>
#include <vector>

#include "CubeServer/include/host/project_object.h"
#include "host/host_object.h"
#include "host/object_info.h"

namespace CubeHost {

class ObjectCollection : public HostObject<ICLYRObjectCollection> {
 public:
  ObjectCollection(std::shared_ptr<HostCallSwitch> calls, std::vector<ZrCOM::ComPtr<IUnknown>> items);

  HRESULT GetCount(LONG* count) override;
  HRESULT GetItem(LONG index, IUnknown** item) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const std::vector<ZrCOM::ComPtr<IUnknown>> items_;
};

class InfoObject : public HostObject<ObjectInfoPart> {
 public:
  InfoObject(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state, ObjectInfoFields fields);
};

}  // namespace CubeHost
