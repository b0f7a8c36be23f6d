/*
 * Measures, clears and copies single values of automation types held in raw storage. ElementSize
 * is the table of supported types: IsArrayElementType tests it for zero, and the other two take
 * their byte counts from it. Strings, interface pointers and VARIANTs own something, so a new
 * owning type needs a case in both ClearElement and CopyElement besides its size.
 */
#include "platform/com/element_ops.h"

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace ZrCOM::element_ops {
namespace {

template <class Interface>
void ReleaseSlot(Interface** slot) {
  if (*slot != nullptr) (*slot)->Release();
}

template <class Interface>
void CopySlot(Interface* const* from, Interface** to) {
  if (*from != nullptr) (*from)->AddRef();
  *to = *from;
}

}  // namespace

bool IsArrayElementType(VARTYPE type) { return ElementSize(type) != 0; }

size_t ElementSize(VARTYPE type) {
  switch (type) {
    case VT_UI1: return sizeof(BYTE);
    case VT_I2: return sizeof(SHORT);
    case VT_BOOL: return sizeof(VARIANT_BOOL);
    case VT_I4: return sizeof(LONG);
    case VT_UI4: return sizeof(ULONG);
    case VT_ERROR: return sizeof(HRESULT);
    case VT_I8: return sizeof(LONGLONG);
    case VT_R8: return sizeof(double);
    case VT_DATE: return sizeof(DATE);
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_DISPATCH: return sizeof(IDispatch*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

void ClearElement(VARTYPE type, void* element) {
  switch (type) {
    case VT_BSTR: SysFreeString(*static_cast<BSTR*>(element)); break;
    case VT_UNKNOWN: ReleaseSlot(static_cast<IUnknown**>(element)); break;
    case VT_DISPATCH: ReleaseSlot(static_cast<IDispatch**>(element)); break;
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(element)); break;
    default: break;
  }
  // The string and interface cases free the value but leave the old pointer in the slot; zeroing
  // it keeps a second clear from freeing twice.
  std::memset(element, 0, ElementSize(type));
}

HRESULT CopyElement(VARTYPE type, const void* from, void* to) {
  switch (type) {
    case VT_BSTR: {
      const BSTR text = *static_cast<const BSTR*>(from);
      // Null stays null; the allocation below would turn it into an empty, non-null string.
      if (text == nullptr) {
        *static_cast<BSTR*>(to) = nullptr;
        return S_OK;
      }
      // Copying by byte length keeps embedded nulls and odd lengths, such as 3 bytes.
      BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
      *static_cast<BSTR*>(to) = copy;
      return copy == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    case VT_UNKNOWN: CopySlot(static_cast<IUnknown* const*>(from), static_cast<IUnknown**>(to)); return S_OK;
    case VT_DISPATCH: CopySlot(static_cast<IDispatch* const*>(from), static_cast<IDispatch**>(to)); return S_OK;
    case VT_VARIANT: {
      auto* target = static_cast<VARIANT*>(to);
      // VariantCopy clears its target first, so the raw storage must already be a valid empty
      // VARIANT.
      VariantInit(target);
      return VariantCopy(target, static_cast<const VARIANT*>(from));
    }
    default: std::memcpy(to, from, ElementSize(type)); return S_OK;
  }
}

}  // namespace ZrCOM::element_ops
