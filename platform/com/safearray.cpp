/*
 * Implements one-dimensional arrays as a zeroed header plus a separately allocated, zeroed element
 * block. The element type stored at creation selects how element_ops copies and clears each
 * element, so the array can own texts, interfaces and variants. Element access goes through a
 * bounds check and holds a lock while it works, and a non-zero lock count makes SafeArrayDestroy
 * refuse. The count is a plain integer, so it does not synchronize threads.
 */
#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/dispatch.h"
#include "platform/com/element_ops.h"

namespace {

using ZrCOM::element_ops::ElementSize;

// The element at `index`, or null outside the bounds.
char* ElementAt(SAFEARRAY* array, LONG index) {
  const SAFEARRAYBOUND& bound = array->rgsabound[0];
  // Computed in 64 bits because index minus lower bound can exceed a LONG. With lower bound 3,
  // index 5 gives offset 2, which is byte 8 for four-byte elements.
  const int64_t offset = int64_t{index} - bound.lLbound;
  if (offset < 0 || offset >= int64_t{bound.cElements}) return nullptr;
  return static_cast<char*>(array->pvData) + static_cast<size_t>(offset) * array->cbElements;
}

// Runs `step` on the element at *indices with the array locked.
template <class Step>
HRESULT WithElement(SAFEARRAY* array, const LONG* indices, Step step) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  char* element = ElementAt(array, *indices);
  if (element == nullptr) return DISP_E_BADINDEX;
  // Copying or clearing an element may run an object's own code; the raised count makes a
  // SafeArrayDestroy from there fail instead of freeing the storage in use.
  ++array->cLocks;
  const HRESULT hr = step(element);
  --array->cLocks;
  return hr;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, const SAFEARRAYBOUND* bounds) {
  if (dims != 1 || bounds == nullptr) return nullptr;
  const size_t elementSize = ElementSize(type);
  // A size of 0 marks a type that arrays do not support.
  if (elementSize == 0) return nullptr;
  // The highest index, lLbound + cElements - 1, must be a LONG.
  if (int64_t{bounds->lLbound} + int64_t{bounds->cElements} - 1 > std::numeric_limits<LONG>::max()) return nullptr;
  if (bounds->cElements > std::numeric_limits<size_t>::max() / elementSize) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (array == nullptr) return nullptr;
  // An empty array still gets one element's space, because calloc may return null for a zero count
  // and that would look like a lack of memory. Zeroed storage also gives each element a defined
  // state before its first Put.
  array->pvData = std::calloc(bounds->cElements == 0 ? 1 : bounds->cElements, elementSize);
  if (array->pvData == nullptr) {
    std::free(array);
    return nullptr;
  }
  array->cDims = 1;
  array->cbElements = static_cast<ULONG>(elementSize);
  array->rgsabound[0] = *bounds;
  array->vt = type;
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count) {
  const SAFEARRAYBOUND bound{count, lowerBound};
  return SafeArrayCreate(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // Tested before anything is cleared, so a refused call leaves the array whole and the caller can
  // unlock and retry.
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  auto* data = static_cast<char*>(array->pvData);
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    ZrCOM::element_ops::ClearElement(array->vt, data + size_t{i} * array->cbElements);
  }
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

// Makes a deep copy whose lock count starts at 0, whatever the source's count is.
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) {
  if (array == nullptr || copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  SAFEARRAY* result = SafeArrayCreate(array->vt, 1, array->rgsabound);
  if (result == nullptr) return E_OUTOFMEMORY;
  const auto* from = static_cast<const char*>(array->pvData);
  auto* to = static_cast<char*>(result->pvData);
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    const size_t offset = size_t{i} * array->cbElements;
    const HRESULT hr = ZrCOM::element_ops::CopyElement(array->vt, from + offset, to + offset);
    if (FAILED(hr)) {
      // Destroying the partial result gives back the elements copied so far; those not reached are
      // still zero.
      SafeArrayDestroy(result);
      return hr;
    }
  }
  *copy = result;
  return S_OK;
}

UINT SafeArrayGetDim(const SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(const SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* type) {
  if (array == nullptr || type == nullptr) return E_INVALIDARG;
  *type = array->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  // Fits: creation checked lLbound + cElements - 1, and it is at least lLbound - 1.
  *bound = static_cast<LONG>(int64_t{array->rgsabound[0].lLbound} + array->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // Without this test the unsigned count would wrap to its maximum and the array would stay
  // locked.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Each success needs one SafeArrayUnaccessData, or the array cannot be destroyed. On failure *data
// is not written.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (value == nullptr) return E_INVALIDARG;
  // A null array or index is caught in WithElement before this step runs.
  return WithElement(array, indices, [&](char* element) {
    return ZrCOM::element_ops::CopyElement(array->vt, element, value);
  });
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (array == nullptr) return E_INVALIDARG;
  // Texts and interfaces come as the element itself (null allowed), other
  // types by address.
  BSTR text = static_cast<BSTR>(value);
  IUnknown* unknown = static_cast<IUnknown*>(value);
  IDispatch* dispatch = static_cast<IDispatch*>(value);
  const void* source = value;
  switch (array->vt) {
    // CopyElement takes the address of an element, so a text or interface passed by value is
    // reached through a local variable.
    case VT_BSTR: source = &text; break;
    case VT_UNKNOWN: source = &unknown; break;
    case VT_DISPATCH: source = &dispatch; break;
    default:
      if (value == nullptr) return E_INVALIDARG;
  }
  return WithElement(array, indices, [&](char* element) {
    alignas(VARIANT) char copy[sizeof(VARIANT)] = {};
    // Copying into a temporary first keeps the old element when the copy fails, and lets a caller
    // put an element back into its own place, since the old one is cleared only afterwards.
    const HRESULT hr = ZrCOM::element_ops::CopyElement(array->vt, source, copy);
    if (FAILED(hr)) return hr;
    ZrCOM::element_ops::ClearElement(array->vt, element);
    // Moves ownership into the array byte by byte, so the temporary must not be cleared.
    std::memcpy(element, copy, array->cbElements);
    return S_OK;
  });
}
