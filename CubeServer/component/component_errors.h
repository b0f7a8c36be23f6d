// The two errors the components raise themselves: an unsupported role and a
// call before a successful initialisation.
#pragma once

#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"

// Raises "LYRCOM_E_UNSUPPORTED_ROLE" with the role as its argument, naming the
// component's class and ILYRComponent; returns the code.
HRESULT ReportUnsupportedRole(REFCLSID clsid, LONG role);

// Raises "LYRCOM_E_NOTINITIALIZED" with the component's name as its argument:
// the text `nameId` of the log-router library's resource bundle, else
// `defaultName`. Returns the code.
HRESULT ReportNotInitialized(REFCLSID clsid, REFIID iid, uint32_t nameId, std::u16string_view defaultName);
