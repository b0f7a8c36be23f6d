/*
 * Implements a class factory that delegates object creation to a stored function pointer, and the
 * function that makes such factories. The creator is installed before the factory is queried, so
 * callers receive it ready to use.
 */
#include "platform/com/class_factory.h"

#include "platform/com/module_lock.h"

HRESULT CComClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  // The creator is null until SetCreator has run.
  if (creator_ == nullptr) return E_UNEXPECTED;
  return creator_(outer, iid, object);
}

HRESULT CComClassFactory::LockServer(BOOL lock) {
  // Calls must balance: each lock needs its own unlock.
  if (lock) {
    ZrCOM::LockModule();
  } else {
    ZrCOM::UnlockModule();
  }
  return S_OK;
}

namespace ZrCOM {

HRESULT CreateCachedClassFactory(CreatorFunction instanceCreator, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  CComObjectCached<CComClassFactory>* factory = nullptr;
  try {
    factory = new CComObjectCached<CComClassFactory>();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  factory->SetCreator(instanceCreator);
  // Holds a temporary reference during the query; if the query fails, releasing it destroys the
  // factory.
  return com_object_detail::ConstructAndQuery(factory, iid, object);
}

}  // namespace ZrCOM
