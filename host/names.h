// Display names of an object by locale; a locale without a name of its own
// gets the default name.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "CubeServer/include/host/object_info.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

class Names : public HostObject<ICLYRNames> {
 public:
  Names(std::shared_ptr<HostCallSwitch> calls, std::u16string defaultName,
        std::map<LONG, std::u16string> byLocale = {});

  HRESULT GetName(LONG locale, LONG reserved, BSTR* name) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const std::u16string defaultName_;
  const std::map<LONG, std::u16string> byLocale_;
};

}  // namespace CubeHost
