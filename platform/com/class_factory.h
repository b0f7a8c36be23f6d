// IClassFactory and the class factory of the object map (all inline: see
// module_lock.h). The module hands out
// one cached factory per class (CComObjectCached<CComClassFactory>): the same
// object every time it is asked for.
#pragma once

#include "platform/com/com_object.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/com/unknown.h"

struct IClassFactory : IUnknown {
  COM_INTERFACE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");

  // With an outer unknown only IUnknown may be asked for (CLASS_E_NOAGGREGATION).
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;  // 3
  // TRUE_ keeps the module loaded until the matching FALSE_.
  virtual HRESULT LockServer(BOOL lock) = 0;  // 4
};

inline constexpr const IID& IID_IClassFactory = IClassFactory::iid;

class CComClassFactory : public IClassFactory, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<IClassFactory>;

  void SetCreator(ZrCOM::CreatorFunction creator) noexcept { creator_ = creator; }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (creator_ == nullptr) return E_UNEXPECTED;
    return creator_(outer, iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ZrCOM::LockModule();
    } else {
      ZrCOM::UnlockModule();
    }
    return S_OK;
  }

 private:
  ZrCOM::CreatorFunction creator_ = nullptr;
};

namespace ZrCOM {

// The object map's class-factory creator: a new cached factory for `instanceCreator`.
using ClassFactoryCreatorFunction = HRESULT (*)(CreatorFunction instanceCreator, REFIID iid, void** object);

// Inline, like the factory class itself, so that a factory counts its locks in
// the module that made it.
inline HRESULT CreateCachedClassFactory(CreatorFunction instanceCreator, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  CComObjectCached<CComClassFactory>* factory = nullptr;
  try {
    factory = new CComObjectCached<CComClassFactory>();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  factory->SetCreator(instanceCreator);
  return com_object_detail::ConstructAndQuery(factory, iid, object);
}

}  // namespace ZrCOM
