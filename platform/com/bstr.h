// BSTR: a UTF-16 text with its byte length (uint32) stored just before the
// first unit and a terminating 0 after the last one. A null BSTR is valid and
// reads as the empty text for length and comparison.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/types.h"

using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A copy of the 0-terminated text; null for a null text or when memory is short.
BSTR SysAllocString(LPCOLESTR text);
// `length` units; copied from `text` when given, else zero-filled. Null when
// memory is short or the length does not fit.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// `length` bytes (which need not be a whole number of units), copied from
// `bytes` when given, else zero-filled; followed by a 0 unit.
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replaces *target with a copy of `text` (the old one is freed; a null text
// leaves null). FALSE_ when memory is short or target is null; *target is
// then unchanged.
INT SysReAllocString(BSTR* target, LPCOLESTR text);
INT SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length);
// A null BSTR is ignored.
void SysFreeString(BSTR text);
// Length in units (the byte length / 2, rounded down); 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace ZrCOM {

// The units of a BSTR without the terminator; empty for null.
inline std::u16string_view BstrView(BSTR text) { return {text == nullptr ? u"" : text, SysStringLen(text)}; }

// Owns one BSTR (or none). Copies duplicate the text; a null Bstr reads as
// empty. Building from text throws std::bad_alloc when memory is short.
class Bstr {
 public:
  Bstr() noexcept = default;
  explicit Bstr(std::u16string_view text);
  Bstr(const Bstr& other);
  Bstr(Bstr&& other) noexcept : text_(other.Detach()) {}
  Bstr& operator=(const Bstr& other);
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { SysFreeString(text_); }

  // Takes over a BSTR the caller owns.
  static Bstr Attach(BSTR text) noexcept;
  // Hands the owned BSTR to the caller; this becomes null.
  BSTR Detach() noexcept;
  // For out-parameters: frees the owned text and gives the slot to fill.
  BSTR* Receive() noexcept;
  // A new copy for an out-parameter (the caller frees it); null for a null Bstr.
  HRESULT CopyTo(BSTR* out) const;

  BSTR Get() const noexcept { return text_; }
  bool IsNull() const noexcept { return text_ == nullptr; }
  UINT Length() const noexcept { return SysStringLen(text_); }
  std::u16string_view View() const noexcept { return BstrView(text_); }
  std::u16string ToU16String() const { return std::u16string(View()); }

  friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.View() == b.View(); }

 private:
  BSTR text_ = nullptr;
};

}  // namespace ZrCOM
