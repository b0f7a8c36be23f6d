// IDispatch: the dispatch base of every automation interface. It adds one
// operation after IUnknown's three, slot 3, which answers E_NOTIMPL (late
// binding is not offered); an automation interface derives from IDispatch and
// numbers its own operations from 4:
//
//   struct ILYRThing : IDispatch {
//     COM_INTERFACE_IID(ILYRThing, "...");
//     virtual HRESULT get_Name(BSTR* name) = 0;   // operation 4
//   };
//   class CThing : public IDispatchImpl<ILYRThing>, ... { ... };
//
// IDispatchImpl<I> implements slot 3; the class implements the rest of I.
#pragma once

#include "platform/com/unknown.h"

struct IDispatch : IUnknown {
  COM_INTERFACE_IID(IDispatch, "00020400-0000-0000-C000-000000000046");

  // Slot 3: E_NOTIMPL in every implementation of this module.
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
};

inline constexpr const IID& IID_IDispatch = IDispatch::iid;

template <class Interface>
class IDispatchImpl : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }

 protected:
  ~IDispatchImpl() = default;
};
