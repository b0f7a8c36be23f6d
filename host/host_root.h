// The host object: the project settings, and the components by role and by
// number (object source 13, report-instance factory 20, notification sink 25,
// change listener 32, and whatever the host registered, such as the cube
// server 47). It answers both of its interface ids.
#pragma once

#include <memory>

#include "CubeServer/include/host/host.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/host_state.h"

namespace CubeHost {

class HostRoot : public HostObject<ICLYRSourceHost> {
 public:
  HostRoot(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state);

  HRESULT GetProjectSettings(ICLYRProjectSettings** settings) override;
  // An unknown role answers E_INVALIDARG.
  HRESULT GetComponentByRole(LONG role, IUnknown** component) override;
  HRESULT GetComponentByNumber(LONG number, IUnknown** component) override;

 protected:
  IUnknown* FindInterface(REFIID riid) override;

 private:
  template <int32_t Operation>
  HRESULT AnswerComponent(LONG key, IUnknown** component);
  ZrCOM::ComPtr<IUnknown> Component(LONG key, bool byRole) const;

  std::shared_ptr<HostCallSwitch> calls_;
  std::weak_ptr<HostState> state_;
};

}  // namespace CubeHost
