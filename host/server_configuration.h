// The server-configuration object. Its values by id default to the project
// setting each one is written back to (so a refresh without changes changes
// nothing), or to 0 where there is none; tests and the host set others.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "CubeServer/include/host/server_configuration.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/host_state.h"

namespace CubeHost {

class ServerConfiguration : public HostObject<ICLYRServerConfiguration> {
 public:
  ServerConfiguration(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state, GUID id);

  HRESULT GetValue(LONG id, LONG* value) override;
  HRESULT GetProperty(LONG number, LONG* value) override;

  GUID Id() const { return id_; }
  void SetValue(LONG id, LONG value);
  void SetProperty(LONG number, LONG value);

 private:
  std::optional<LONG> Value(LONG id) const;

  std::shared_ptr<HostCallSwitch> calls_;
  std::weak_ptr<HostState> state_;
  const GUID id_;
  mutable std::mutex mutex_;
  std::map<LONG, LONG> values_;
  std::map<LONG, LONG> properties_;
};

}  // namespace CubeHost
