// The host's objects of network requests: the object source the network
// server creates and loads request objects through (the host's component of
// role 13 for the network server), the objects of requests and responses,
// and the inner objects of a cube's first and second objects. Every object
// loads and saves itself through ICLYRObjectInfo.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CubeServer/include/host/cube_objects.h"
#include "CubeServer/include/host/net_server_objects.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/object_info.h"

namespace CubeHost {

// An object of a request or a response; `flags` is what GetFlags answers.
class NetRequestObject : public HostObject<ICLYRCubeSecondObject, ICLYRCubeRequestObject, ICLYRCubeDataObject,
                                           ObjectInfoPart> {
 public:
  explicit NetRequestObject(std::shared_ptr<HostCallSwitch> calls, LONG flags = 0);

  // A request object stands for no cube: it has no inner object.
  HRESULT GetInnerObject(IUnknown** inner) override;
  HRESULT GetFlags(LONG* flags) override;

 private:
  const LONG flags_;
};

class NetObjectSource : public HostObject<ICLYRNetObjectSource> {
 public:
  explicit NetObjectSource(std::shared_ptr<HostCallSwitch> calls);

  HRESULT LoadObject(BSTR id, LONG type, LONG flags, LONG reserved1, LONG reserved2, LONG reserved3,
                     IUnknown** object) override;
  HRESULT CreateObject(LONG type, LONG flags, LONG reserved, IUnknown** object) override;

  struct Call {
    std::u16string id;  // empty for a creation
    LONG type;
    LONG flags;
  };
  // For the host and tests: the loads and creations so far, kept while the
  // host logs its calls (a host that serves requests without a log keeps no
  // record that grows with every request).
  std::vector<Call> Loads() const;
  std::vector<Call> Creations() const;

 private:
  HRESULT NewObject(IUnknown** object);

  std::shared_ptr<HostCallSwitch> calls_;
  mutable std::mutex mutex_;
  std::vector<Call> loads_;
  std::vector<Call> creations_;
};

// The inner object of a cube's first or second object.
class CubeInnerObject : public HostObject<ICLYRCubeInnerObject, ObjectInfoPart> {
 public:
  CubeInnerObject(std::shared_ptr<HostCallSwitch> calls, LONG flags, LONG count, IUnknown* referred = nullptr);

  HRESULT GetReferredObject(IUnknown** object) override;
  HRESULT GetFlagWord(LONG* flags) override;
  HRESULT GetCount(LONG* count) override;

 private:
  const LONG flags_;
  const LONG count_;
  ZrCOM::ComPtr<IUnknown> referred_;
};

// Holds an inner object as a cube's first and second objects do.
class CubeObjectHolder : public HostObject<ICLYRCubeFirstObject, ICLYRCubeSecondObject> {
 public:
  explicit CubeObjectHolder(IUnknown* inner) : inner_(inner) {}

  HRESULT GetInnerObject(IUnknown** inner) override;

 private:
  ZrCOM::ComPtr<IUnknown> inner_;
};

}  // namespace CubeHost
