// IUnknown and the convention by which every interface carries its IID.
//
// Declaring an interface: an abstract struct deriving from IUnknown (or from
// another interface), operations as pure virtual functions in slot order, no
// virtual destructor, and its IID declared first with COM_INTERFACE_IID:
//
//   struct ICLYRThing : IUnknown {
//     COM_INTERFACE_IID(ICLYRThing, "0A1B2C3D-0000-4000-8000-00000000AB01");
//     virtual HRESULT DoIt(LONG value) = 0;   // operation 3
//   };
//
// IID_OF<ICLYRThing>() (or ICLYRThing::iid) is the IID. The macro also names
// the declaring type, so IID_OF refuses at compile time an interface that
// forgot its own IID and would otherwise inherit its base's.
#pragma once

#include <type_traits>

#include "platform/com/guid.h"
#include "platform/com/types.h"

#define COM_INTERFACE_IID(Interface, text)              \
  using InterfaceIIDOwner = Interface;                   \
  static constexpr IID iid = ::ZrCOM::MakeGuid(text)

template <class Interface>
constexpr const IID& IID_OF() {
  static_assert(std::is_same_v<typename Interface::InterfaceIIDOwner, Interface>,
                "the interface does not declare its own IID with COM_INTERFACE_IID");
  return Interface::iid;
}

struct IUnknown {
  COM_INTERFACE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");

  // Slots 0 to 2.
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Objects are destroyed by Release, never through an interface pointer.
  ~IUnknown() = default;
};

inline constexpr const IID& IID_IUnknown = IUnknown::iid;

// QueryInterface typed by the interface asked for: QueryInterfaceOf(unknown, &thing).
template <class Interface>
HRESULT QueryInterfaceOf(IUnknown* unknown, Interface** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (unknown == nullptr) return E_POINTER;
  return unknown->QueryInterface(IID_OF<Interface>(), reinterpret_cast<void**>(result));
}
