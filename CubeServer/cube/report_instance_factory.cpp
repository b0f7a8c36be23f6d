/*
 * Reaches the factory in steps: object source to host, host to its source-host interface, that to
 * a component by role, and the component to the factory interface. A step runs only once the
 * previous one gave a usable pointer.
 */
#include "CubeServer/cube/report_instance_factory.h"

#include "CubeServer/include/host/host.h"
#include "CubeServer/include/host/object_source.h"

HRESULT FindReportInstanceFactory(ICLYRObjectSource* objectSource,
                                  ZrCOM::ComPtr<ICLYRReportInstanceFactory>& factory) {
  factory.Reset();
  if (objectSource == nullptr) return E_POINTER;
  ZrCOM::ComPtr<ICLYRHost> host;
  if (const HRESULT hr = objectSource->GetHost(host.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRSourceHost> sourceHost;
  if (!host || FAILED(host.As(&sourceHost)) || !sourceHost) return E_NOINTERFACE;
  ZrCOM::ComPtr<IUnknown> component;
  if (const HRESULT hr = sourceHost->GetComponentByRole(HostComponent::kReportInstanceFactory, component.Receive());
      FAILED(hr)) {
    return hr;
  }
  if (!component || FAILED(component.As(&factory)) || !factory) {
    // Cleared again so that a failure is never returned together with a pointer.
    factory.Reset();
    return E_NOINTERFACE;
  }
  return S_OK;
}
