// Error information: the description of the last failure that an object gives
// its caller, kept per thread.
//
//   ComPtr<ICreateErrorInfo> create;
//   if (SUCCEEDED(CreateErrorInfo(create.Receive()))) {
//     create->SetGUID(IID_OF<ICLYRThing>());
//     create->SetDescription(text);
//     ComPtr<IErrorInfo> info;
//     if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
//   }
//
// The caller takes it with GetErrorInfo, which also clears the thread's slot.
// An object says for which interfaces it sets error information through
// ISupportErrorInfo.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct IErrorInfo : IUnknown {
  COM_INTERFACE_IID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119");

  virtual HRESULT GetGUID(GUID* guid) = 0;               // 3
  virtual HRESULT GetSource(BSTR* source) = 0;           // 4
  virtual HRESULT GetDescription(BSTR* description) = 0;  // 5
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;       // 6
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;  // 7
};

struct ICreateErrorInfo : IUnknown {
  COM_INTERFACE_IID(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119");

  virtual HRESULT SetGUID(REFGUID guid) = 0;                   // 3
  virtual HRESULT SetSource(LPCOLESTR source) = 0;             // 4
  virtual HRESULT SetDescription(LPCOLESTR description) = 0;  // 5
  virtual HRESULT SetHelpFile(LPCOLESTR helpFile) = 0;        // 6
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;      // 7
};

struct ISupportErrorInfo : IUnknown {
  COM_INTERFACE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119");

  // S_OK when the object sets error information for `iid`, else S_FALSE.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;  // 3
};

inline constexpr const IID& IID_IErrorInfo = IErrorInfo::iid;
inline constexpr const IID& IID_ICreateErrorInfo = ICreateErrorInfo::iid;
inline constexpr const IID& IID_ISupportErrorInfo = ISupportErrorInfo::iid;

// A new, empty error object (also answers IErrorInfo). Texts are copied in;
// the getters hand out new BSTRs (null for a text never set).
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the calling thread's error information (null clears it). `reserved` must be 0.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands the calling thread's error information to the caller and clears the
// slot; S_FALSE with null when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
