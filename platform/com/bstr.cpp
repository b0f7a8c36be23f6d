/*
 * Implements BSTR allocation on malloc, plus the owning wrapper Bstr. Every block holds a 4-byte
 * length, the content and a zero unit, and the BSTR points at the content, so lengths and frees
 * step back to the prefix. All allocations go through AllocateBytes, which fixes this layout. The
 * free functions report short memory by null or FALSE_, while Bstr's constructors throw.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr size_t kPrefixBytes = sizeof(uint32_t);
// Largest byte length whose prefix, content and terminator fit in 32 bits.
constexpr UINT kMaxByteLength = std::numeric_limits<uint32_t>::max() - kPrefixBytes - sizeof(OLECHAR) - 1;

// Valid only for a non-null BSTR made by the allocators here; callers test for null first.
uint32_t* PrefixOf(BSTR text) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kPrefixBytes); }

// Allocates room for `byteLength` bytes plus the terminator, records the
// length and zero-fills the terminator. Null when memory is short.
BSTR AllocateBytes(UINT byteLength) {
  if (byteLength > kMaxByteLength) return nullptr;
  // Round the content up to whole units so the terminator is an aligned unit.
  const size_t contentBytes = (size_t{byteLength} + 1) & ~size_t{1};
  void* block = std::malloc(kPrefixBytes + contentBytes + sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  auto* prefix = static_cast<uint32_t*>(block);
  *prefix = byteLength;
  auto* content = reinterpret_cast<char*>(prefix + 1);
  // Clears the padding byte of an odd length together with the terminator: for 3 bytes the content
  // takes 4, and 4 - 3 + 2 = 3 bytes are cleared.
  std::memset(content + byteLength, 0, contentBytes - byteLength + sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(content);
}

// Needs a terminating 0; embedded zeros end the count.
size_t UnitCount(LPCOLESTR text) {
  size_t count = 0;
  while (text[count] != 0) ++count;
  return count;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (text == nullptr) return nullptr;
  const size_t length = UnitCount(text);
  // Tested while still a size_t, since narrowing to UINT could turn a huge length into a small
  // one.
  if (length > kMaxByteLength / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  // Dividing the limit instead of multiplying the length keeps the product below from wrapping in
  // 32 bits.
  if (length > kMaxByteLength / sizeof(OLECHAR)) return nullptr;
  BSTR result = AllocateBytes(length * static_cast<UINT>(sizeof(OLECHAR)));
  if (result == nullptr) return nullptr;
  if (text != nullptr) {
    std::memcpy(result, text, size_t{length} * sizeof(OLECHAR));
  } else {
    std::memset(result, 0, size_t{length} * sizeof(OLECHAR));
  }
  return result;
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
  BSTR result = AllocateBytes(length);
  if (result == nullptr) return nullptr;
  if (bytes != nullptr) {
    std::memcpy(result, bytes, length);
  } else {
    std::memset(result, 0, length);
  }
  return result;
}

INT SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length) {
  if (target == nullptr) return FALSE_;
  // A fresh copy first: `text` may point into *target.
  BSTR copy = SysAllocStringLen(text, length);
  // Nothing has been freed yet, so a failure leaves the old text in place.
  if (copy == nullptr) return FALSE_;
  SysFreeString(*target);
  *target = copy;
  return TRUE_;
}

INT SysReAllocString(BSTR* target, LPCOLESTR text) {
  if (target == nullptr) return FALSE_;
  // Null text means null here, whereas SysReAllocStringLen would make a zero-filled string.
  if (text == nullptr) {
    SysFreeString(*target);
    *target = nullptr;
    return TRUE_;
  }
  const size_t length = UnitCount(text);
  if (length > kMaxByteLength / sizeof(OLECHAR)) return FALSE_;
  return SysReAllocStringLen(target, text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  // The prefix address is the one malloc returned; freeing the BSTR itself would be invalid.
  if (text != nullptr) std::free(PrefixOf(text));
}

// Reads the stored length, so embedded zeros count as units.
UINT SysStringLen(BSTR text) { return text == nullptr ? 0 : *PrefixOf(text) / sizeof(OLECHAR); }

UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : *PrefixOf(text); }

namespace ZrCOM {

Bstr::Bstr(std::u16string_view text) {
  // Guards the cast to UINT below, which would otherwise cut the size.
  if (text.size() > kMaxByteLength / sizeof(OLECHAR)) throw std::bad_alloc();
  text_ = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (text_ == nullptr) throw std::bad_alloc();
}

Bstr::Bstr(const Bstr& other) {
  if (other.text_ == nullptr) return;
  // Copies by byte length, which preserves embedded zeros and an odd last byte. A null source
  // stays null.
  text_ = SysAllocStringByteLen(reinterpret_cast<const char*>(other.text_), SysStringByteLen(other.text_));
  if (text_ == nullptr) throw std::bad_alloc();
}

Bstr& Bstr::operator=(const Bstr& other) {
  // The temporary is complete before the move assignment frees the old text, so a failed copy
  // leaves this object unchanged.
  if (this != &other) *this = Bstr(other);
  return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(text_);
    text_ = other.Detach();
  }
  return *this;
}

// Makes no copy: the result frees `text` later, so the caller must not.
Bstr Bstr::Attach(BSTR text) noexcept {
  Bstr result;
  result.text_ = text;
  return result;
}

BSTR Bstr::Detach() noexcept {
  BSTR text = text_;
  text_ = nullptr;
  return text;
}

BSTR* Bstr::Receive() noexcept {
  // Frees first, because the callee overwrites the slot and the old pointer would be lost.
  SysFreeString(text_);
  text_ = nullptr;
  return &text_;
}

HRESULT Bstr::CopyTo(BSTR* out) const {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // A null text is a success with null in *out, distinct from the failed allocation below.
  if (text_ == nullptr) return S_OK;
  *out = SysAllocStringByteLen(reinterpret_cast<const char*>(text_), SysStringByteLen(text_));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace ZrCOM
