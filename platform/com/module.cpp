/*
 * Serves class factories and registration from the object map, an array that ends at the entry
 * with a null clsid. Init stores the map's address without copying it, so the array must stay
 * alive until Term. GetClassObject fills an entry's factory cache on first request, and Term
 * releases the caches. The mutex is not recursive, so creators called under it must not call back
 * into the module's locking methods.
 */
#include "platform/com/module.h"

#include <dlfcn.h>

#include "platform/base/utf.h"
#include "platform/com/registrar.h"

namespace ZrCOM {

std::u16string ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  // An exception from the conversion becomes an empty path, the same answer as for an address not
  // found.
  try {
    return ZrBase::UTF8ToWideChar(info.dli_fname);
  } catch (...) {
    return {};
  }
}

}  // namespace ZrCOM

HRESULT CComModule::Init(ZrCOM::ObjectMapEntry* objectMap, std::u16string modulePath) {
  std::lock_guard<std::mutex> guard(mutex_);
  objectMap_ = objectMap;
  modulePath_ = std::move(modulePath);
  return S_OK;
}

void CComModule::Term() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (objectMap_ == nullptr) return;
  for (ZrCOM::ObjectMapEntry* entry = objectMap_; entry->clsid != nullptr; ++entry) {
    // Nulling the entry lets a later Init with the same map create a new factory.
    if (IUnknown* factory = std::exchange(entry->cachedClassFactory, nullptr)) factory->Release();
  }
  objectMap_ = nullptr;
}

HRESULT CComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  std::lock_guard<std::mutex> guard(mutex_);
  if (objectMap_ == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  for (ZrCOM::ObjectMapEntry* entry = objectMap_; entry->clsid != nullptr; ++entry) {
    if (*entry->clsid != clsid) continue;
    if (entry->cachedClassFactory == nullptr) {
      // Cached as IUnknown, so one factory serves requests for different interfaces; the cache
      // keeps this reference and QueryInterface adds the caller's.
      const HRESULT hr = entry->createClassFactory(entry->createInstance, IID_IUnknown,
                                                   reinterpret_cast<void**>(&entry->cachedClassFactory));
      if (FAILED(hr)) return hr;
    }
    return entry->cachedClassFactory->QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CComModule::RegisterServer(BOOL /*registerTypeLib*/, const CLSID* clsid) { return RunScripts(clsid, true); }

HRESULT CComModule::UnregisterServer(const CLSID* clsid) { return RunScripts(clsid, false); }

HRESULT CComModule::RunScripts(const CLSID* clsid, bool registering) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (objectMap_ == nullptr) return E_UNEXPECTED;
  ZrCOM::Registrar registrar;
  registrar.AddReplacement(u"MODULE", modulePath_);
  for (ZrCOM::ObjectMapEntry* entry = objectMap_; entry->clsid != nullptr; ++entry) {
    // A null clsid selects every entry; entries without a script are passed over and do not count
    // as failures.
    if ((clsid != nullptr && *clsid != *entry->clsid) || entry->registryScript == nullptr) continue;
    const HRESULT hr = registering ? registrar.RegisterScript(entry->registryScript)
                                   : registrar.UnregisterScript(entry->registryScript);
    if (FAILED(hr)) {
      // The registrar is local to this call, so its text must be saved before returning.
      lastRegistrationError_ = registrar.LastError();
      return hr;
    }
  }
  return S_OK;
}

std::u16string CComModule::GetLastRegistrationError() {
  std::lock_guard<std::mutex> guard(mutex_);
  return lastRegistrationError_;
}
