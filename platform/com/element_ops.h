// Internal to the COM basics: what a value of each automation type owns, and
// how it is copied and given back. Shared by VARIANT and SAFEARRAY.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

namespace ZrCOM::element_ops {

// The element types of arrays (VT_VARIANT included).
bool IsArrayElementType(VARTYPE type);
// Storage size of one element; 0 for a type that is not an element type.
size_t ElementSize(VARTYPE type);
// Gives back what the element at `element` owns and zeroes it.
void ClearElement(VARTYPE type, void* element);
// `to` holds nothing of its own; on failure it is left zero.
HRESULT CopyElement(VARTYPE type, const void* from, void* to);

}  // namespace ZrCOM::element_ops
