// Dates into VARIANTs for callers of the automation and native interfaces.
#pragma once

#include "platform/com/types.h"
#include "platform/com/variant.h"
#include "platform/datatype/date_time.h"

// *variant (which must hold nothing that needs freeing) becomes VT_DATE with
// the date as it is kept (UTC) or, with `toLocal`, the same instant in the
// process's local time. E_POINTER for a null variant; E_INVALIDARG for a date
// outside the valid range (the variant is then left VT_EMPTY).
HRESULT TolocalVARIANT(const ZrDataType::DateTime& date, VARIANT* variant, bool toLocal);
