/*
 * Turns text into a new BSTR for the host's answers and reports a null out-pointer or failed
 * allocation as a code.
 */
#include "host/host_answers.h"

namespace CubeHost {

HRESULT CopyText(std::u16string_view text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace CubeHost
