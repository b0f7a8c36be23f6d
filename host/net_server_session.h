// The network server component of a host, created through the module's class
// factory like the cube server: its initialisation (role 49) binds the host's
// object source for requests (role 13) and the cube server's cube source
// (role 47), which the host gives it for that initialisation. The host's other server components
// then send their cube-source requests through it (cube_source_client.h).
#pragma once

#include "CubeServer/include/component_interfaces.h"
#include "host/cube_source_client.h"
#include "host/host.h"
#include "host/loaded_module.h"
#include "host/net_request_objects.h"

struct ILYRCubeSource;

namespace CubeHost {

class NetServerSession {
 public:
  explicit NetServerSession(Host& host) : host_(host) {}
  ~NetServerSession();
  NetServerSession(const NetServerSession&) = delete;
  NetServerSession& operator=(const NetServerSession&) = delete;

  // Creates and initialises the component over `cubeSource`.
  HRESULT Start(const LoadedModule& module, ILYRCubeSource* cubeSource);
  ICLYRProcess* Process() const { return process_.Get(); }
  CubeSourceClient Client() const { return CubeSourceClient(process_.Get(), host_.SharedCalls()); }
  NetObjectSource* Objects() const { return objects_.Get(); }
  // Uninitialises and releases the component.
  HRESULT Stop();

 private:
  Host& host_;
  ZrCOM::ComPtr<NetObjectSource> objects_;
  ZrCOM::ComPtr<ICLYRComponent> component_;
  ZrCOM::ComPtr<ICLYRProcess> process_;
};

}  // namespace CubeHost
