/*
 * Copies a VARIANT, initialising the target first because both copy calls clear what their
 * destination seems to hold.
 */
#include "platform/comshared/simplify_variant.h"

namespace ZrCOMShared {

HRESULT SimplifyVariant(const VARIANT* source, VARIANT* simple, bool dereference) {
  if (source == nullptr || simple == nullptr) return E_POINTER;
  VariantInit(simple);
  return dereference ? VariantCopyInd(simple, source) : VariantCopy(simple, source);
}

}  // namespace ZrCOMShared
