// VARIANT: a tagged value of the automation types this system uses.
//
// Ownership: a VARIANT owns its BSTR, its SAFEARRAY and one reference of its
// interface; VariantClear gives them back, VariantCopy duplicates them. A
// VT_BYREF variant points at storage it does not own.
#pragma once

#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IDispatch;
struct SAFEARRAY;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,  // only as an array element type or with VT_BYREF
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    ULONG ulVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    // VT_BYREF forms
    LONGLONG* pllVal;
    LONG* plVal;
    BYTE* pbVal;
    SHORT* piVal;
    ULONG* pulVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    HRESULT* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
  };
};

using VARIANTARG = VARIANT;

// Flag of VariantChangeType: VT_BOOL becomes "True"/"False" instead of "-1"/"0".
constexpr USHORT VARIANT_ALPHABOOL = 0x2;

void VariantInit(VARIANT* variant);
// Gives back what the variant owns and leaves it VT_EMPTY. DISP_E_BADVARTYPE
// (variant unchanged) for a type this system does not know.
HRESULT VariantClear(VARIANT* variant);
// *dest becomes a deep copy of *source (a VT_BYREF source is copied as the
// reference). *dest is left as it was when the copy fails.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// Like VariantCopy, but a VT_BYREF source is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source);
// *dest (which may be source) becomes *source converted to `type`:
// between the numeric types, VT_BOOL (non-zero is VARIANT_TRUE), VT_EMPTY
// (0 or the empty text) and VT_BSTR (decimal text, leading and trailing
// spaces allowed); VT_UNKNOWN and VT_DISPATCH by QueryInterface. Doubles are
// rounded half to even into integers. DISP_E_OVERFLOW when out of range,
// DISP_E_TYPEMISMATCH for text that is not a number or a conversion that
// does not exist (VT_NULL, arrays, VT_ERROR, VT_DATE from and to text).
// *dest is unchanged on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE type);

namespace ZrCOM {

// Owns one VARIANT and clears it at the end of its life. The constructor
// picks the type from the C++ type: int16_t VT_I2, int32_t VT_I4, int64_t
// VT_I8, uint8_t VT_UI1, uint32_t VT_UI4, double VT_R8, bool VT_BOOL, text
// VT_BSTR; Date() makes VT_DATE.
class Variant {
 public:
  Variant() noexcept { VariantInit(&value_); }
  Variant(int16_t value) noexcept : Variant() { Set(VT_I2).iVal = value; }
  Variant(int32_t value) noexcept : Variant() { Set(VT_I4).lVal = value; }
  Variant(int64_t value) noexcept : Variant() { Set(VT_I8).llVal = value; }
  Variant(uint8_t value) noexcept : Variant() { Set(VT_UI1).bVal = value; }
  Variant(uint32_t value) noexcept : Variant() { Set(VT_UI4).ulVal = value; }
  Variant(double value) noexcept : Variant() { Set(VT_R8).dblVal = value; }
  Variant(bool value) noexcept : Variant() { Set(VT_BOOL).boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; }
  // Text; throws std::bad_alloc when memory is short.
  Variant(std::u16string_view text);
  Variant(const char16_t* text) : Variant(std::u16string_view(text == nullptr ? u"" : text)) {}
  // Adds a reference; a null interface gives VT_UNKNOWN / VT_DISPATCH holding null.
  Variant(IUnknown* object) noexcept;
  Variant(IDispatch* object) noexcept;
  // Copies throw std::bad_alloc when the copy cannot be made.
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { VariantClear(&value_); }

  static Variant Date(DATE value) noexcept;
  // Takes over the array; the variant becomes VT_ARRAY | the array's element type.
  static Variant FromArray(SAFEARRAY* array) noexcept;
  // Takes over a VARIANT the caller owns; *source is left VT_EMPTY.
  static Variant Attach(VARIANT* source) noexcept;

  // Hands the value to an out-parameter (which must not hold anything); this becomes VT_EMPTY.
  void Detach(VARIANT* out) noexcept;
  // A deep copy into an out-parameter.
  HRESULT CopyTo(VARIANT* out) const;
  // For out-parameters: clears and gives the VARIANT to fill.
  VARIANT* Receive() noexcept;
  HRESULT ChangeType(VARTYPE type, USHORT flags = 0) { return VariantChangeType(&value_, &value_, flags, type); }
  void Clear() noexcept { VariantClear(&value_); }

  VARTYPE Type() const noexcept { return value_.vt; }
  const VARIANT& Get() const noexcept { return value_; }
  VARIANT& Get() noexcept { return value_; }

 private:
  VARIANT& Set(VARTYPE type) noexcept {
    value_.vt = type;
    return value_;
  }
  VARIANT value_;
};

}  // namespace ZrCOM
