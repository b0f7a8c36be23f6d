// One-dimensional SAFEARRAY of VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI4, VT_R8,
// VT_DATE, VT_BOOL, VT_ERROR, VT_BSTR, VT_UNKNOWN, VT_DISPATCH or VT_VARIANT
// elements. New elements are zero (null texts and interfaces, VT_EMPTY
// variants). The array owns its elements: destroying it frees texts, releases
// interfaces and clears variants.
#pragma once

#include "platform/com/types.h"
#include "platform/com/variant.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
  VARTYPE vt;  // the element type
};

// Null for more than one dimension, an element type not listed above, bounds
// whose upper index does not fit in 32 bits, or when memory is short.
SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
// S_OK for null; DISP_E_ARRAYISLOCKED while locked (nothing freed).
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy);

UINT SafeArrayGetDim(const SAFEARRAY* array);
UINT SafeArrayGetElemsize(const SAFEARRAY* array);
HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* type);
// `dim` counts from 1. The upper bound of an empty array is the lower bound - 1.
// DISP_E_BADINDEX for a dimension other than 1.
HRESULT SafeArrayGetLBound(const SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, UINT dim, LONG* bound);

// A locked array cannot be destroyed. Unlocking an unlocked array: E_UNEXPECTED.
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks the array and gives its element storage.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// `indices` points at one index. Get copies the element out (a new BSTR, an
// added reference, a VariantCopy); Put copies `value` in and gives back the
// element it replaces. `value` is the element itself for VT_BSTR, VT_UNKNOWN
// and VT_DISPATCH (a BSTR, an interface pointer) and points at it otherwise.
// DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value);
