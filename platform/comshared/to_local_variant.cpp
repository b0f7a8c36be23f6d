/*
 * Stores a valid date in a VARIANT as an OLE date, shifted to local time on request.
 */
#include "platform/comshared/to_local_variant.h"

HRESULT TolocalVARIANT(const ZrDataType::DateTime& date, VARIANT* variant, bool toLocal) {
  if (variant == nullptr) return E_POINTER;
  VariantInit(variant);
  if (!date.IsValid()) return E_INVALIDARG;
  variant->vt = VT_DATE;
  variant->date = (toLocal ? date.UTCToLocal() : date).GetOLEDate();
  return S_OK;
}
