// Reduces a VARIANT handed in by an automation caller to a plain value.
#pragma once

#include "platform/com/types.h"
#include "platform/com/variant.h"

namespace ZrCOMShared {

// *simple (which must hold nothing that needs freeing) becomes a copy of
// *source; with `dereference`, a by-reference value (also one reached through
// a VARIANT held by reference) is copied as the value it points at. No type
// is converted. E_POINTER for a null argument; the copy's failure otherwise,
// with *simple left VT_EMPTY.
HRESULT SimplifyVariant(const VARIANT* source, VARIANT* simple, bool dereference);

}  // namespace ZrCOMShared
