// ProgIDFromCLSID: the ProgID a class registered (the default value of
// HKCR\CLSID\{class id}\ProgID in the registry store).
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/guid.h"

// *progId receives a copy from CoTaskMemAlloc, which the caller frees with
// CoTaskMemFree. REGDB_E_CLASSNOTREG when the class or its ProgID is not
// registered, REGDB_E_READREGDB when the store cannot be read.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
