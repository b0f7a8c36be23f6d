// IEnumVARIANT: the enumerator of automation collections (slots 3 to 6).
#pragma once

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IEnumVARIANT : IUnknown {
  COM_INTERFACE_IID(IEnumVARIANT, "00020404-0000-0000-C000-000000000046");

  // Fills up to `count` elements of `elements`; *fetched (may be null when
  // count is 1) receives how many. S_OK when all were filled, S_FALSE when fewer.
  virtual HRESULT Next(ULONG count, VARIANT* elements, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** clone) = 0;
};

inline constexpr const IID& IID_IEnumVARIANT = IEnumVARIANT::iid;
