// The host's outward channels of the cube operations: the notification sink
// (fetched for every notification), the two change listeners (fetched once
// and kept) and the statistics sink (set by the host), each reached through
// the host object that the object server gives.
#include "CubeServer/admin/cube_manager_host_channels.h"

#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/host.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/status_codes.h"
#include "platform/datatype/date_time.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;

// A fetch step that gave no object: S_OK with nothing, or the code the
// caller chose for it.
template <class T>
HRESULT Missing(const ZrCOM::ComPtr<T>& object, HRESULT whenMissing) {
  return object ? S_OK : whenMissing;
}

// The host object behind the object server; `whenMissing` when a step gives
// none.
HRESULT FetchHost(ICLYRObjectSource* objectSource, HRESULT whenMissing, ZrCOM::ComPtr<ICLYRHost>& host) {
  if (objectSource == nullptr) return whenMissing;
  if (const HRESULT hr = objectSource->GetHost(host.Receive()); FAILED(hr)) return hr;
  return Missing(host, whenMissing);
}

// The host component of `number` (host object slot 14) as `Component`.
template <class Component>
HRESULT FetchComponentByNumber(ICLYRObjectSource* objectSource, LONG number, HRESULT whenMissing,
                               ZrCOM::ComPtr<Component>& component) {
  ZrCOM::ComPtr<ICLYRHost> host;
  if (const HRESULT hr = FetchHost(objectSource, whenMissing, host); hr != S_OK || !host) return hr;
  ZrCOM::ComPtr<IUnknown> found;
  if (const HRESULT hr = host->GetComponentByNumber(number, found.Receive()); FAILED(hr)) return hr;
  if (!found) return whenMissing;
  return found.As(&component);
}

// The first change listener: component 32, its listener object (slot 9),
// queried for the listener. A component that gives no listener object is
// unexpected; every other missing step leaves the listener null with S_OK.
HRESULT FetchFirstListener(ICLYRObjectSource* objectSource, ZrCOM::ComPtr<ICLYRCubeChangeListener>& listener) {
  ZrCOM::ComPtr<ICLYRChangeListenerComponent> component;
  if (const HRESULT hr = FetchComponentByNumber(objectSource, HostComponent::kChangeListener, S_OK, component);
      FAILED(hr) || !component) {
    return hr;
  }
  ZrCOM::ComPtr<IUnknown> object;
  if (const HRESULT hr = component->GetListenerObject(object.Receive()); FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  return object.As(&listener);
}

// The second change listener: component 20, its second listener object
// (slot 16), queried for the listener; null on any failure.
ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> FetchSecondListener(ICLYRObjectSource* objectSource) {
  ZrCOM::ComPtr<ICLYRReportInstanceFactory> component;
  if (FetchComponentByNumber(objectSource, HostComponent::kReportInstanceFactory, E_POINTER, component) != S_OK) {
    return {};
  }
  ZrCOM::ComPtr<IUnknown> object;
  if (FAILED(component->GetSecondListenerObject(object.Receive())) || !object) return {};
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> listener;
  if (FAILED(object.As(&listener))) return {};
  return listener;
}

}  // namespace

// The manager's fields for the channel helpers, read under the manager lock.
struct HostChannelFields : CLYRCubeManager {
  // The object server, or null when the manager is not initialised.
  static bool ReadObjectSource(CLYRCubeManager& manager, ZrCOM::ComPtr<ICLYRObjectSource>& objectSource) {
    auto& fields = static_cast<HostChannelFields&>(manager);
    ManagerLock hold(manager.GetObjectLock());
    if (!fields.initialised_) return false;
    objectSource = fields.objectSource_;
    return true;
  }
  // Keeps the first listener stored: a fetch that lost a race hands out the
  // one that won and lets its own go.
  template <class Listener>
  static void StoreFirst(CLYRCubeManager& manager, ZrCOM::ComPtr<Listener> CLYRCubeManager::*cache,
                         ZrCOM::ComPtr<Listener>& fetched) {
    ZrCOM::ComPtr<Listener> lost;
    {
      ManagerLock hold(manager.GetObjectLock());
      ZrCOM::ComPtr<Listener>& stored = manager.*cache;
      if (!stored) {
        stored = fetched;
        return;
      }
      lost = std::move(fetched);
      fetched = stored;
    }
  }
  template <class Listener>
  static ZrCOM::ComPtr<Listener> Cached(CLYRCubeManager& manager, ZrCOM::ComPtr<Listener> CLYRCubeManager::*cache,
                                        bool* initialised) {
    auto& fields = static_cast<HostChannelFields&>(manager);
    ManagerLock hold(manager.GetObjectLock());
    *initialised = fields.initialised_;
    return manager.*cache;
  }
  static constexpr auto kFirst = &HostChannelFields::changeListener_;
  static constexpr auto kSecond = &HostChannelFields::secondChangeListener_;
};

HRESULT CLYRCubeManager::hGetCubeNotificationSink(ICLYRCubeNotificationSink** sink) {
  if (sink == nullptr) return E_POINTER;
  *sink = nullptr;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  if (!HostChannelFields::ReadObjectSource(*this, objectSource)) return KPL_CUBEMANANGER_NOT_INITIALIZED;
  ZrCOM::ComPtr<ICLYRHost> host;
  if (const HRESULT hr = FetchHost(objectSource.Get(), E_POINTER, host); FAILED(hr)) return hr;
  ZrCOM::ComPtr<IUnknown> component;
  if (const HRESULT hr = host->GetComponentByRole(HostComponent::kNotificationSink, component.Receive()); FAILED(hr)) {
    return hr;
  }
  if (!component) return E_POINTER;
  ZrCOM::ComPtr<ICLYRCubeNotificationSink> found;
  if (const HRESULT hr = component.As(&found); FAILED(hr)) return hr;
  *sink = found.Detach();
  return S_OK;
}

HRESULT CLYRCubeManager::hGetCubeChangeListener(ICLYRCubeChangeListener** listener) {
  if (listener == nullptr) return E_POINTER;
  *listener = nullptr;
  bool initialised = false;
  ZrCOM::ComPtr<ICLYRCubeChangeListener> found =
      HostChannelFields::Cached(*this, HostChannelFields::kFirst, &initialised);
  if (!found) {
    ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
    if (!initialised || !HostChannelFields::ReadObjectSource(*this, objectSource)) {
      return KPL_CUBEMANANGER_NOT_INITIALIZED;
    }
    if (const HRESULT hr = FetchFirstListener(objectSource.Get(), found); FAILED(hr)) return hr;
    if (!found) return S_OK;
    HostChannelFields::StoreFirst(*this, HostChannelFields::kFirst, found);
  }
  *listener = found.Detach();
  return S_OK;
}

HRESULT CLYRCubeManager::hGetCubeChangeListener2(ICLYRSecondCubeChangeListener** listener) {
  if (listener == nullptr) return E_POINTER;
  *listener = nullptr;
  bool initialised = false;
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> found =
      HostChannelFields::Cached(*this, HostChannelFields::kSecond, &initialised);
  if (!found && initialised) {
    ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
    if (HostChannelFields::ReadObjectSource(*this, objectSource)) found = FetchSecondListener(objectSource.Get());
    if (found) HostChannelFields::StoreFirst(*this, HostChannelFields::kSecond, found);
  }
  *listener = found.Detach();
  return S_OK;
}

HRESULT CLYRCubeManager::hGetStatisticsSink(IUnknown** sink) {
  if (sink == nullptr) return E_POINTER;
  *sink = nullptr;
  ManagerLock hold(GetObjectLock());
  if (initialised_ && statisticsSink_) *sink = ZrCOM::ComPtr<IUnknown>(statisticsSink_).Detach();
  return S_OK;
}

namespace CubeChannels {

DATE LocalNow() { return ZrDataType::DateTime::NowUTC().UTCToLocal().GetOLEDate(); }

void NotifyCube(CLYRCubeManager& manager, const GUID& cubeId, LONG code) {
  ZrCOM::ComPtr<ICLYRCubeNotificationSink> sink;
  if (FAILED(manager.hGetCubeNotificationSink(sink.Receive())) || !sink) return;
  // The admin interface is not declared in this build yet, so the sink is
  // told the cube id and the code without it.
  ICLYRCubeAdmin* const admin = nullptr;
  sink->NotifyCube(cubeId, admin, code);
}

void TellChangeListeners(CLYRCubeManager& manager, const GUID& cubeId, LONG operation, DATE time) {
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> second;
  if (SUCCEEDED(manager.hGetCubeChangeListener2(second.Receive())) && second) {
    second->CubeChanged(cubeId, operation, time);
  }
  ZrCOM::ComPtr<ICLYRCubeChangeListener> first;
  if (SUCCEEDED(manager.hGetCubeChangeListener(first.Receive())) && first) {
    first->CubeChanged(cubeId, operation, time);
  }
}

}  // namespace CubeChannels
