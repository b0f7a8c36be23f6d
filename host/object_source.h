// The metadata object source: loads report definitions (by id, from the
// host's registry of definitions), the project and the server configuration;
// creates empty prompt-answer objects; leads to the host object.
#pragma once

#include <memory>

#include "CubeServer/include/host/object_source.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/host_state.h"
#include "host/state_link.h"

namespace CubeHost {

class ObjectSource : public HostObject<ICLYRObjectSource> {
 public:
  ObjectSource(std::shared_ptr<HostCallSwitch> calls, StateLink state, GUID searchId);

  HRESULT GetSearchId(GUID* id) override;
  HRESULT GetProjectObject(ICLYRProjectObject** project) override;
  // Unknown ids and types answer kObjectSourceNotFound.
  HRESULT LoadObject(REFGUID id, LONG type, LONG flags, IUnknown* session, LONG reserved1, LONG reserved2,
                     IUnknown** object) override;
  HRESULT CreateObject(LONG type, LONG flags, IUnknown** object) override;
  HRESULT GetHost(ICLYRHost** host) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  StateLink state_;  // every view loads definitions through it
  const GUID searchId_;
};

}  // namespace CubeHost
