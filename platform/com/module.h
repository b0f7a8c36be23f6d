// The module object: the object map of the module's COM classes, their
// cached class factories, registration and the lock count.
//
//   constexpr CLSID CLSID_LYRThing = ZrCOM::MakeGuid("...");
//   ZrCOM::ObjectMapEntry objectMap[] = {
//       ZrCOM::ObjectEntry<CLYRThing>(CLSID_LYRThing, kThingRegistryScript),
//       {},  // terminating entry, all null
//   };
//   CComModule module;
//   module.Init(objectMap, ZrCOM::ModulePathOf(&objectMap));
//   module.GetClassObject(clsid, iid, out);   // behind DllGetClassObject
//   module.DllCanUnloadNow();                  // S_OK when the lock count is 0
//   module.RegisterServer();                   // runs every entry's script
//   module.Term();
#pragma once

#include <mutex>
#include <string>

#include "platform/com/class_factory.h"
#include "platform/com/com_object.h"
#include "platform/com/guid.h"

namespace ZrCOM {

// One class of the object map, in the order of its fields: the class id, the
// class-factory creator, the instance creator and the cached class factory
// (null until first asked for), then the class's registry script (registrar.h;
// null for none). A terminating entry has every field null.
struct ObjectMapEntry {
  const CLSID* clsid = nullptr;
  ClassFactoryCreatorFunction createClassFactory = nullptr;
  CreatorFunction createInstance = nullptr;
  IUnknown* cachedClassFactory = nullptr;
  const char16_t* registryScript = nullptr;
};

// The entry of class T: a cached CComClassFactory that creates T aggregated
// when an outer unknown is given, else as a plain CComObject<T>.
template <class T>
ObjectMapEntry ObjectEntry(const CLSID& clsid, const char16_t* registryScript) {
  return {&clsid, &CreateCachedClassFactory, &CreateInstance<T>, nullptr, registryScript};
}

// The path of the loaded file (shared library or program) that holds
// `address`; empty when it cannot be found.
std::u16string ModulePathOf(const void* address);

}  // namespace ZrCOM

class CComModule {
 public:
  CComModule() = default;
  CComModule(const CComModule&) = delete;
  CComModule& operator=(const CComModule&) = delete;
  ~CComModule() { Term(); }

  // `modulePath` replaces %MODULE% in the registry scripts.
  HRESULT Init(ZrCOM::ObjectMapEntry* objectMap, std::u16string modulePath);
  // Releases the cached class factories and forgets the object map.
  void Term();

  LONG Lock() { return ZrCOM::LockModule(); }
  LONG Unlock() { return ZrCOM::UnlockModule(); }
  LONG GetLockCount() const { return ZrCOM::ModuleLockCount(); }
  HRESULT DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

  // The class's cached factory, queried for `iid`. CLASS_E_CLASSNOTAVAILABLE
  // for a class not in the map (or before Init).
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

  // Runs the registry scripts of every class, or of `clsid` only, to register
  // or unregister (no type library is kept). Stops at and returns the first
  // failure.
  HRESULT RegisterServer(BOOL registerTypeLib = FALSE_, const CLSID* clsid = nullptr);
  HRESULT UnregisterServer(const CLSID* clsid = nullptr);

  const std::u16string& GetModulePath() const { return modulePath_; }
  // The registrar's text of the last failed registration (for the log).
  std::u16string GetLastRegistrationError();

 private:
  HRESULT RunScripts(const CLSID* clsid, bool registering);

  std::mutex mutex_;
  ZrCOM::ObjectMapEntry* objectMap_ = nullptr;
  std::u16string modulePath_;
  std::u16string lastRegistrationError_;
};
