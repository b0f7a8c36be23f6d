// The wrappers that make a COM class (object_base.h) a live object: they
// implement IUnknown over the class's reference count and interface map.
//
//   CComObject<T>          the plain object; counts in the module lock.
//   CComObjectNoLock<T>    the same without the module lock (objects of the
//                          host, which must not keep the module loaded).
//   CComObjectCached<T>    for cached class factories: the cache's own
//                          reference does not lock the module, further ones do.
//   CComAggObject<T>       T aggregated into an outer object: T's interfaces
//                          delegate IUnknown to the outer unknown; the
//                          aggregate itself is the non-delegating inner unknown.
//
// Creating:
//   CComObject<T>* raw = nullptr;
//   HRESULT hr = CComObject<T>::CreateInstance(&raw);   // count 0, FinalConstruct done
//   ZrCOM::CreateInstance<T>(outer, iid, &out);         // plain or aggregated, queried
#pragma once

#include <new>
#include <utility>

#include "platform/com/interface_map.h"
#include "platform/com/module_lock.h"
#include "platform/com/unknown.h"

namespace ZrCOM {

// How the object map and class factories create instances: aggregated when
// `outer` is given, else plain; the new object queried for `iid`.
using CreatorFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

namespace com_object_detail {

// Runs FinalConstruct under a guarding reference, then queries the object.
// On failure the object is destroyed and *object is null.
template <class Object>
HRESULT ConstructAndQuery(Object* created, REFIID iid, void** object) {
  created->AddRef();
  HRESULT hr;
  try {
    hr = created->RunFinalConstruct();
  } catch (...) {
    hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

// QueryInterface of an object whose interfaces all share one reference count.
template <class T, class Self>
HRESULT QueryOwnMap(Self* self, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = T::InterfaceMap::Lookup(static_cast<T*>(self), iid);
  if (*object == nullptr) return E_NOINTERFACE;
  self->AddRef();
  return S_OK;
}

// A plain object: CComObject<T> (counted in the module lock) or
// CComObjectNoLock<T> (not counted).
template <class T, bool kLocksModule>
class PlainObject final : public T {
 public:
  template <class... Args>
  explicit PlainObject(Args&&... args) : T(std::forward<Args>(args)...) {
    if constexpr (kLocksModule) LockModule();
  }
  ~PlainObject() {
    this->FinalRelease();
    if constexpr (kLocksModule) UnlockModule();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override { return QueryOwnMap<T>(this, iid, object); }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    const ULONG count = this->InternalRelease();
    if (count == 0) {
      this->GuardDestruction();
      delete this;
    }
    return count;
  }

  HRESULT RunFinalConstruct() { return this->FinalConstruct(); }

  // A new object with reference count 0 and FinalConstruct done; E_OUTOFMEMORY
  // when it cannot be built (any exception of the constructor), or the failure
  // of FinalConstruct.
  static HRESULT CreateInstance(PlainObject** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    PlainObject* created = nullptr;
    try {
      created = new PlainObject();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    created->InternalAddRef();
    HRESULT hr;
    try {
      hr = created->FinalConstruct();
    } catch (...) {
      hr = E_FAIL;
    }
    created->InternalRelease();
    if (FAILED(hr)) {
      delete created;
      return hr;
    }
    *object = created;
    return S_OK;
  }
};

}  // namespace com_object_detail
}  // namespace ZrCOM

template <class T>
using CComObject = ZrCOM::com_object_detail::PlainObject<T, true>;
template <class T>
using CComObjectNoLock = ZrCOM::com_object_detail::PlainObject<T, false>;

template <class T>
class CComObjectCached final : public T {
 public:
  CComObjectCached() = default;
  ~CComObjectCached() { this->FinalRelease(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return ZrCOM::com_object_detail::QueryOwnMap<T>(this, iid, object);
  }
  ULONG AddRef() override {
    const ULONG count = this->InternalAddRef();
    if (count == 2) ZrCOM::LockModule();
    return count;
  }
  ULONG Release() override {
    const ULONG count = this->InternalRelease();
    if (count == 0) {
      this->GuardDestruction();
      delete this;
    } else if (count == 1) {
      ZrCOM::UnlockModule();
    }
    return count;
  }
  HRESULT RunFinalConstruct() { return this->FinalConstruct(); }
};

// T's interfaces inside an aggregate: IUnknown goes to the outer unknown.
template <class T>
class CComContainedObject final : public T {
 public:
  explicit CComContainedObject(IUnknown* outer) : outer_(outer) {}
  ~CComContainedObject() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override { return outer_->QueryInterface(iid, object); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }
  IUnknown* GetControllingUnknown() const noexcept { return outer_; }
  void GuardAggregateDestruction() noexcept { this->GuardDestruction(); }

 private:
  IUnknown* const outer_;  // not counted: the outer object owns the aggregate
};

template <class T>
class CComAggObject final : public IUnknown {
 public:
  explicit CComAggObject(IUnknown* outer) : contained_(outer) { ZrCOM::LockModule(); }
  ~CComAggObject() {
    contained_.FinalRelease();
    ZrCOM::UnlockModule();
  }
  CComAggObject(const CComAggObject&) = delete;
  CComAggObject& operator=(const CComAggObject&) = delete;

  // Non-delegating: IUnknown is the aggregate itself, other interfaces are the
  // contained object's (their references count on the outer object).
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = T::InterfaceMap::Lookup(static_cast<T*>(&contained_), iid);
    if (*object == nullptr) return E_NOINTERFACE;
    contained_.AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return contained_.InternalAddRef(); }
  ULONG Release() override {
    const ULONG count = contained_.InternalRelease();
    if (count == 0) {
      contained_.GuardAggregateDestruction();
      delete this;
    }
    return count;
  }

  HRESULT RunFinalConstruct() { return contained_.FinalConstruct(); }
  T* Contained() noexcept { return &contained_; }

 private:
  CComContainedObject<T> contained_;
};

namespace ZrCOM {

// Creates T for the object map and class factories: CComAggObject<T> when an
// outer unknown is given (which then must ask for IUnknown), else
// CComObject<T>. E_OUTOFMEMORY when construction throws.
template <class T>
HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  try {
    if (outer != nullptr) return com_object_detail::ConstructAndQuery(new CComAggObject<T>(outer), iid, object);
    return com_object_detail::ConstructAndQuery(new CComObject<T>(), iid, object);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// The same for classes that cannot be aggregated: CLASS_E_NOAGGREGATION with an outer unknown.
template <class T>
HRESULT CreateInstanceNoAggregation(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return CreateInstance<T>(nullptr, iid, object);
}

// A CComObjectNoLock<T>, queried for `iid`: for objects of the platform and
// of the host, which must not keep the module loaded.
template <class T>
HRESULT CreateUnlockedInstance(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  try {
    return com_object_detail::ConstructAndQuery(new CComObjectNoLock<T>(), iid, object);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace ZrCOM
