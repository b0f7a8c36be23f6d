// Reading a GUID or an integer attribute of an XML element (search conditions
// and bulk operations). Both ask the node for its element interface (no node
// or no element: E_INVALIDARG) and return a failing attribute read unchanged.
// An attribute the element does not have leaves the output as it was and
// answers S_FALSE.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/types.h"

struct IUnknown;

// A text that is not a GUID gives E_INVALIDARG and leaves the output.
HRESULT GetXMLAttributeGuid(IUnknown* node, const char16_t* attribute, GUID* value);
// An empty text leaves the output (S_OK): the caller's preset stays. Anything
// but an optional sign and decimal digits within 32 bits gives E_INVALIDARG
// and leaves the output.
HRESULT GetXMLAttributeInt(IUnknown* node, const char16_t* attribute, LONG* value);
