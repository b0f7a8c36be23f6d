/*
 * Clears, copies and converts VARIANT values, and wraps one in an owning C++ class. The type tag
 * decides how the payload is handled: arrays go to the SafeArray functions, single elements to
 * element_ops, and references are left alone. Copies and conversions are finished in a temporary
 * before the destination is cleared, so a failure leaves the destination as it was and source and
 * destination may be the same. VariantChangeType first resolves references with VariantCopyInd,
 * then lets Convert work, with numbers passing through the intermediate Number. Variant builds on
 * these functions and releases its value through VariantClear.
 */
#include "platform/com/variant.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "platform/com/dispatch.h"
#include "platform/com/element_ops.h"
#include "platform/com/safearray.h"

namespace {

using ZrCOM::element_ops::ClearElement;
using ZrCOM::element_ops::CopyElement;
using ZrCOM::element_ops::IsArrayElementType;

constexpr VARTYPE kFlagBits = VT_ARRAY | VT_BYREF;

// VT_VARIANT is excluded because it is valid only as an array element type or behind VT_BYREF,
// never as the tag of a plain value.
bool IsPlainType(VARTYPE type) {
  return type == VT_EMPTY || type == VT_NULL || (type != VT_VARIANT && IsArrayElementType(type));
}

// Strips both flags before judging the element type, so VT_ARRAY | VT_BYREF | VT_I4 is checked as
// VT_I4. Any other stray bit stays in the base and has to pass the element check.
bool IsValidType(VARTYPE type) {
  const VARTYPE base = type & static_cast<VARTYPE>(~kFlagBits);
  if (type & VT_ARRAY) return IsArrayElementType(base);
  if (type & VT_BYREF) return IsArrayElementType(base);
  return IsPlainType(type);
}

// Union members share one address, so the address of byref serves for whichever member the tag
// selects.
void* Payload(VARIANT* variant) { return &variant->byref; }
const void* Payload(const VARIANT* variant) { return &variant->byref; }

void ResetToEmpty(VARIANT* variant) {
  variant->vt = VT_EMPTY;
  // llVal is as wide as the widest member, so no stale pointer is left behind.
  variant->llVal = 0;
}

// The numeric value of a variant on its way to another numeric type.
struct Number {
  // Selects the field that counts: integer when true, real when false. Keeping integers apart
  // preserves VT_I8 values above 2^53, which a double cannot hold exactly.
  bool integral = true;
  int64_t integer = 0;
  double real = 0;
};

bool IsNumericType(VARTYPE type) {
  switch (type) {
    case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI4: case VT_R8: case VT_DATE: case VT_BOOL: return true;
    default: return false;
  }
}

Number NumberOf(const VARIANT& value) {
  Number number;
  switch (value.vt) {
    case VT_I2: number.integer = value.iVal; break;
    case VT_I4: number.integer = value.lVal; break;
    case VT_I8: number.integer = value.llVal; break;
    case VT_UI1: number.integer = value.bVal; break;
    case VT_UI4: number.integer = value.ulVal; break;
    // Any non-zero boolVal becomes -1, so a stored 1 converts to VT_I4 as -1, like VARIANT_TRUE.
    case VT_BOOL: number.integer = value.boolVal != 0 ? -1 : 0; break;
    case VT_R8: number = {false, 0, value.dblVal}; break;
    case VT_DATE: number = {false, 0, value.date}; break;
    default: break;
  }
  return number;
}

// Decimal text with optional sign and surrounding spaces: integers exactly,
// anything else with a fraction or exponent as a double.
HRESULT ParseNumber(std::u16string_view text, Number& number) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  std::string ascii;
  for (char16_t unit : text) {
    if (unit >= 0x80) return DISP_E_TYPEMISMATCH;
    ascii.push_back(static_cast<char>(unit));
  }
  bool negative = false;
  std::string_view digits(ascii);
  // std::from_chars does not accept a leading plus, so the sign is taken off here and only a minus
  // is put back.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Demanding a digit or a point keeps out "inf" and "nan", which from_chars would read as
  // doubles, and a second sign as in "--5".
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
    return DISP_E_TYPEMISMATCH;
  }
  const std::string signedText = (negative ? "-" : "") + std::string(digits);
  const char* begin = signedText.data();
  const char* end = begin + signedText.size();
  int64_t integer = 0;
  auto [intEnd, intError] = std::from_chars(begin, end, integer);
  // An integer counts only if it uses up the whole text. "12" ends here; "12.5" stops at the
  // point, and "9223372036854775808" is out of range, so both are tried again as doubles.
  if (intError == std::errc() && intEnd == end) {
    number = {true, integer, 0};
    return S_OK;
  }
  double real = 0;
  auto [realEnd, realError] = std::from_chars(begin, end, real);
  // Tested before the range error so that trailing characters win: "1e999" is an overflow, but
  // "1e999x" is a type mismatch.
  if (realEnd != end) return DISP_E_TYPEMISMATCH;
  if (realError == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  if (realError != std::errc()) return DISP_E_TYPEMISMATCH;
  number = {false, 0, real};
  return S_OK;
}

template <class Integer>
HRESULT ToInteger(const Number& number, Integer& out) {
  using Limits = std::numeric_limits<Integer>;
  int64_t value = number.integer;
  if (!number.integral) {
    // NaN would pass both range comparisons below, because each comparison with it is false.
    if (!std::isfinite(number.real)) return DISP_E_OVERFLOW;
    const double rounded = std::nearbyint(number.real);  // half to even
    // The upper bound is excluded because 2^63 is a valid double but one more than int64_t can
    // hold; -2^63 itself fits. Casting a value outside this range would be undefined behaviour.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return DISP_E_OVERFLOW;
    value = static_cast<int64_t>(rounded);
  }
  // Works for integer types whose limits fit int64_t, as the five used here do. With uint64_t the
  // maximum would turn into -1 and the check would fail.
  if (value < static_cast<int64_t>(Limits::min()) || value > static_cast<int64_t>(Limits::max())) return DISP_E_OVERFLOW;
  out = static_cast<Integer>(value);
  return S_OK;
}

double ToReal(const Number& number) { return number.integral ? static_cast<double>(number.integer) : number.real; }

HRESULT NumberToVariant(const Number& number, VARTYPE type, VARIANT& out) {
  HRESULT hr = S_OK;
  switch (type) {
    case VT_I2: hr = ToInteger(number, out.iVal); break;
    case VT_I4: hr = ToInteger(number, out.lVal); break;
    case VT_I8: hr = ToInteger(number, out.llVal); break;
    case VT_UI1: hr = ToInteger(number, out.bVal); break;
    case VT_UI4: hr = ToInteger(number, out.ulVal); break;
    case VT_R8: out.dblVal = ToReal(number); break;
    case VT_DATE: out.date = ToReal(number); break;
    // A double is compared with zero unrounded, so 0.4 is VARIANT_TRUE although it would become 0
    // as an integer.
    case VT_BOOL: out.boolVal = (number.integral ? number.integer != 0 : number.real != 0) ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  // The tag is set only on success. After an overflow, out keeps the tag it came with.
  if (SUCCEEDED(hr)) out.vt = type;
  return hr;
}

// Folds only A to Z, and only in `text`; `lower` must already be in lower case.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    if (unit != lower[i]) return false;
  }
  return true;
}

HRESULT TextToNumber(const VARIANT& value, VARTYPE type, VARIANT& out) {
  const std::u16string_view text = ZrCOM::BstrView(value.bstrVal);
  // The words are accepted only when the target is VT_BOOL. Other text is parsed as a number, so
  // "5" becomes VARIANT_TRUE and empty text is a type mismatch.
  if (type == VT_BOOL) {
    if (EqualsIgnoringCase(text, u"true") || EqualsIgnoringCase(text, u"false")) {
      out.boolVal = EqualsIgnoringCase(text, u"true") ? VARIANT_TRUE : VARIANT_FALSE;
      out.vt = VT_BOOL;
      return S_OK;
    }
  }
  Number number;
  const HRESULT hr = ParseNumber(text, number);
  if (FAILED(hr)) return hr;
  return NumberToVariant(number, type, out);
}

HRESULT NumberToText(const VARIANT& value, USHORT flags, VARIANT& out) {
  std::u16string text;
  if (value.vt == VT_BOOL) {
    const bool truth = value.boolVal != 0;
    text = (flags & VARIANT_ALPHABOOL) ? (truth ? u"True" : u"False") : (truth ? u"-1" : u"0");
  } else {
    const Number number = NumberOf(value);
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // such as "0.1".
    auto [end, error] = number.integral ? std::to_chars(buffer, buffer + sizeof(buffer), number.integer)
                                        : std::to_chars(buffer, buffer + sizeof(buffer), number.real);
    if (error != std::errc()) return DISP_E_OVERFLOW;
    text.assign(buffer, end);
  }
  out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
  out.vt = VT_BSTR;
  return S_OK;
}

template <class Interface>
HRESULT QueryInto(IUnknown* object, Interface*& out) {
  out = nullptr;
  // A null interface converts successfully to a null interface of the other type.
  if (object == nullptr) return S_OK;
  return object->QueryInterface(IID_OF<Interface>(), reinterpret_cast<void**>(&out));
}

// `value` is a plain (not by-reference) variant of another type than `type`.
HRESULT Convert(const VARIANT& value, USHORT flags, VARTYPE type, VARIANT& out) {
  if (value.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  if (type == VT_EMPTY) return S_OK;  // out is VT_EMPTY already
  if (type == VT_UNKNOWN && value.vt == VT_DISPATCH) {
    out.vt = VT_UNKNOWN;
    return QueryInto(value.pdispVal, out.punkVal);
  }
  if (type == VT_DISPATCH && value.vt == VT_UNKNOWN) {
    const HRESULT hr = QueryInto(value.punkVal, out.pdispVal);
    if (SUCCEEDED(hr)) out.vt = VT_DISPATCH;
    return hr;
  }
  if (type == VT_BSTR) {
    if (value.vt == VT_EMPTY) {
      out.bstrVal = SysAllocStringLen(u"", 0);
      if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
      out.vt = VT_BSTR;
      return S_OK;
    }
    // VT_DATE counts as numeric for conversions between numbers, so it has to be excluded from
    // text here, and again below for the opposite direction.
    if (IsNumericType(value.vt) && value.vt != VT_DATE) return NumberToText(value, flags, out);
    return DISP_E_TYPEMISMATCH;
  }
  if (!IsNumericType(type)) return DISP_E_TYPEMISMATCH;
  // A default Number is the integer 0, which gives 0 or VARIANT_FALSE depending on the target.
  if (value.vt == VT_EMPTY) return NumberToVariant(Number{}, type, out);
  if (value.vt == VT_BSTR) return type == VT_DATE ? DISP_E_TYPEMISMATCH : TextToNumber(value, type, out);
  if (IsNumericType(value.vt)) return NumberToVariant(NumberOf(value), type, out);
  return DISP_E_TYPEMISMATCH;
}

}  // namespace

void VariantInit(VARIANT* variant) {
  // Nothing is released here, so this is for raw storage; a variant that already owns something
  // needs VariantClear.
  if (variant == nullptr) return;
  variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
  ResetToEmpty(variant);
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  if (!IsValidType(variant->vt)) return DISP_E_BADVARTYPE;
  // VT_BYREF must be tested before VT_ARRAY. A variant with both flags refers to someone else's
  // array, which the next branch would destroy.
  if (variant->vt & VT_BYREF) {
    // Points at storage it does not own.
  } else if (variant->vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayDestroy(variant->parray);
    // The tag and pointer stay in place on failure, so the variant still owns the array.
    if (FAILED(hr)) return hr;
  } else if (IsArrayElementType(variant->vt)) {
    ClearElement(variant->vt, Payload(variant));
  }
  ResetToEmpty(variant);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
  if (dest == source) return S_OK;
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = S_OK;
  if (source->vt & VT_BYREF) {
    copy.byref = source->byref;
  } else if (source->vt & VT_ARRAY) {
    // A null array is copied as null, which VariantInit has already stored in the copy.
    hr = source->parray == nullptr ? S_OK : SafeArrayCopy(source->parray, &copy.parray);
  } else if (IsArrayElementType(source->vt)) {
    hr = CopyElement(source->vt, Payload(source), Payload(&copy));
  }
  if (FAILED(hr)) return hr;
  // Tagged only once the payload is complete; until then the copy is VT_EMPTY and owns nothing.
  copy.vt = source->vt;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // The destination could not be emptied and keeps its value, so the finished copy has to be
    // released here or it would leak.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
  if (!(source->vt & VT_BYREF)) return VariantCopy(dest, source);
  if (source->byref == nullptr) return E_INVALIDARG;
  const VARTYPE base = source->vt & static_cast<VARTYPE>(~VT_BYREF);
  if (base == VT_VARIANT) {
    // One level of indirection only: a reference to a reference is refused.
    if (source->pvarVal->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    // The inner variant may itself be a reference, such as VT_BYREF | VT_I4, which this call
    // resolves. The check above rules out a further VT_VARIANT reference, so the recursion ends
    // after one step.
    return VariantCopyInd(dest, source->pvarVal);
  }
  VARIANT value;
  VariantInit(&value);
  value.vt = base;
  if (base & VT_ARRAY) {
    value.parray = *source->pparray;
  } else {
    value.llVal = 0;
    // Copies just the element's own width. A referenced VT_I2 has only two bytes behind it, and
    // reading the full payload would run past them.
    std::memcpy(Payload(&value), source->byref, ZrCOM::element_ops::ElementSize(base));
  }
  // `value` borrows the referenced element; VariantCopy makes the owned copy.
  return VariantCopy(dest, &value);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE type) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidType(source->vt) || !IsValidType(type) || (type & VT_BYREF)) return DISP_E_BADVARTYPE;
  ZrCOM::Variant value;
  HRESULT hr = VariantCopyInd(value.Receive(), source);
  if (FAILED(hr)) return hr;
  ZrCOM::Variant converted;
  // Compared after the reference is resolved. An equal type is moved across unchanged, so arrays
  // and VT_NULL, which Convert refuses, still pass when they are asked for as themselves.
  if (value.Type() == type) {
    converted = std::move(value);
  } else {
    hr = Convert(value.Get(), flags, type, converted.Get());
    if (FAILED(hr)) return hr;
  }
  // Cleared only now, because dest may be the source. It must hold a valid tag, or the call fails
  // here.
  hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  converted.Detach(dest);
  return S_OK;
}

namespace ZrCOM {

Variant::Variant(std::u16string_view text) : Variant() {
  // Characters take two bytes, so this limit keeps the byte length within a UINT: 2147483647
  // characters make 4294967294 bytes.
  if (text.size() > std::numeric_limits<UINT>::max() / 2) throw std::bad_alloc();
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) throw std::bad_alloc();
  Set(VT_BSTR).bstrVal = copy;
}

Variant::Variant(IUnknown* object) noexcept : Variant() {
  if (object != nullptr) object->AddRef();
  Set(VT_UNKNOWN).punkVal = object;
}

Variant::Variant(IDispatch* object) noexcept : Variant() {
  if (object != nullptr) object->AddRef();
  Set(VT_DISPATCH).pdispVal = object;
}

Variant::Variant(const Variant& other) : Variant() {
  const HRESULT hr = VariantCopy(&value_, &other.value_);
  // Every failure surfaces as bad_alloc, including an unknown type tag.
  if (FAILED(hr)) throw std::bad_alloc();
}

// Ownership moves with the bits; emptying the other side keeps two destructors from releasing the
// same payload.
Variant::Variant(Variant&& other) noexcept : value_(other.value_) { ResetToEmpty(&other.value_); }

Variant& Variant::operator=(const Variant& other) {
  // The copy is made before the old value is dropped, so a throw leaves this object unchanged.
  if (this != &other) *this = Variant(other);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&value_);
    value_ = other.value_;
    ResetToEmpty(&other.value_);
  }
  return *this;
}

Variant Variant::Date(DATE value) noexcept {
  Variant result;
  result.Set(VT_DATE).date = value;
  return result;
}

Variant Variant::FromArray(SAFEARRAY* array) noexcept {
  Variant result;
  // The tag comes from the array's own element type; a null array leaves the result VT_EMPTY.
  if (array != nullptr) result.Set(VT_ARRAY | array->vt).parray = array;
  return result;
}

Variant Variant::Attach(VARIANT* source) noexcept {
  Variant result;
  if (source != nullptr) {
    result.value_ = *source;
    ResetToEmpty(source);
  }
  return result;
}

void Variant::Detach(VARIANT* out) noexcept {
  if (out == nullptr) return;
  *out = value_;
  ResetToEmpty(&value_);
}

HRESULT Variant::CopyTo(VARIANT* out) const {
  if (out == nullptr) return E_POINTER;
  // `out` is treated as uninitialised storage. VariantCopy clears its destination and would
  // otherwise act on a garbage tag, but anything `out` already owned is not released.
  VariantInit(out);
  return VariantCopy(out, &value_);
}

VARIANT* Variant::Receive() noexcept {
  // Released first, because whoever fills the VARIANT may overwrite it without clearing.
  VariantClear(&value_);
  return &value_;
}

}  // namespace ZrCOM
