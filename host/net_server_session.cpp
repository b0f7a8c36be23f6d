/*
 * Creates the network server component and keeps it, its process interface and its object source
 * for the life of the session. Start registers the two components it needs just for the length of
 * Init, then asks for the process interface. Stop undoes this and also serves the destructor and
 * the failures from Init on.
 */
#include "host/net_server_session.h"

#include "CubeServer/include/cube_server_interfaces.h"
#include "platform/com/class_factory.h"

namespace CubeHost {

NetServerSession::~NetServerSession() { Stop(); }

HRESULT NetServerSession::Start(const LoadedModule& module, ILYRCubeSource* cubeSource) {
  if (cubeSource == nullptr) return E_INVALIDARG;
  // A running session refuses a second Start until Stop has reset component_.
  if (component_) return E_UNEXPECTED;
  ZrCOM::ComPtr<IClassFactory> factory;
  HRESULT hr =
      module.GetClassObject(CLSID_LYRCubeNetServer, IID_IClassFactory, reinterpret_cast<void**>(factory.Receive()));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_OF<ICLYRComponent>(), reinterpret_cast<void**>(component_.Receive()));
  if (FAILED(hr)) return hr;
  if (!component_) return E_NOINTERFACE;
  // The component binds both at its initialisation; the host's own role-13
  // component (the metadata object source the cube server uses) is given
  // back right after.
  objects_ = MakeHostObject<NetObjectSource>(host_.SharedCalls());
  host_.RegisterComponent(ComponentRole::kObjectSource, objects_->Unknown());
  host_.RegisterComponent(ComponentRole::kCubeServer, cubeSource);
  hr = component_->Init(host_.Root(), ComponentRole::kCubeNetServer, &GUID_NULL);
  // Both registrations end before the result is tested, so a failed Init leaves neither behind.
  host_.UnregisterComponent(ComponentRole::kObjectSource);
  host_.UnregisterComponent(ComponentRole::kCubeServer);
  if (FAILED(hr)) {
    Stop();
    return hr;
  }
  hr = component_.As(&process_);
  if (FAILED(hr)) Stop();
  return hr;
}

// Without a component this returns S_OK, so the destructor may follow an explicit Stop. The object
// source goes last, after the component that was bound to it.
HRESULT NetServerSession::Stop() {
  HRESULT hr = S_OK;
  process_.Reset();
  if (component_) hr = component_->Uninit();
  component_.Reset();
  objects_.Reset();
  return hr;
}

}  // namespace CubeHost
