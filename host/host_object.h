// Reference counting and interface look-up for the stand-in's objects.
//
//   class Thing : public HostObject<ICLYRThing, ICLYROther> { ... };
//
// An entry may also be a class that implements one interface's own operations
// (such as ObjectInfoPart); it answers that interface's IID.
//   ZrCOM::ComPtr<Thing> thing = MakeHostObject<Thing>(arguments);
//
// Objects are created with a count of 0 and deleted by their last Release.
// LiveHostObjects() counts the objects alive, so tests can see that nothing
// leaked a reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <tuple>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

namespace CubeHost {

int64_t LiveHostObjects();

namespace host_object_detail {
void CountObject(int delta);
}

template <class... Interfaces>
class HostObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0);
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  HostObject() { host_object_detail::CountObject(+1); }
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown) {
      found = static_cast<First*>(this);
    } else {
      // An entry may be an implementation part of an interface; it answers
      // that interface's IID.
      ((found == nullptr && riid == Interfaces::iid ? (found = static_cast<Interfaces*>(this)) : nullptr), ...);
      if (found == nullptr) found = FindInterface(riid);
    }
    if (found == nullptr) return E_NOINTERFACE;
    found->AddRef();
    *object = found;
    return S_OK;
  }
  ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  IUnknown* Unknown() { return static_cast<First*>(this); }

 protected:
  virtual ~HostObject() { host_object_detail::CountObject(-1); }
  // Further interface ids the object answers; null for none.
  virtual IUnknown* FindInterface(REFIID /*riid*/) { return nullptr; }

 private:
  std::atomic<ULONG> references_{0};
};

template <class T, class... Arguments>
ZrCOM::ComPtr<T> MakeHostObject(Arguments&&... arguments) {
  return ZrCOM::ComPtr<T>(new T(std::forward<Arguments>(arguments)...));
}

// This host's own object behind an interface pointer, or null for any other
// object. A class that must be recognised so declares a private IID,
// kIdentity, and the interface it answers it with, IdentityInterface, and
// answers it in FindInterface. No reference is added: the caller's pointer
// keeps the object alive.
template <class T>
T* OwnObject(IUnknown* unknown) {
  if (unknown == nullptr) return nullptr;
  void* found = nullptr;
  if (FAILED(unknown->QueryInterface(T::kIdentity, &found)) || found == nullptr) return nullptr;
  auto* identity = static_cast<typename T::IdentityInterface*>(found);
  identity->Release();
  return static_cast<T*>(identity);
}

// A new reference to `object` as one of its interfaces, for an out-parameter.
template <class Interface, class T>
HRESULT CopyInterface(T* object, Interface** out) {
  if (out == nullptr) return E_POINTER;
  *out = object;
  if (object != nullptr) (*out)->AddRef();
  return S_OK;
}

}  // namespace CubeHost
