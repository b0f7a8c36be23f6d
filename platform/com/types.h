// Fixed-width Windows and COM scalar types and the status codes the module uses.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using LONG = int32_t;
using BOOL = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using BYTE = uint8_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using VARIANT_BOOL = int16_t;
using DATE = double;
using OLECHAR = char16_t;
using LCID = uint32_t;
using DISPID = int32_t;
using VARTYPE = uint16_t;

constexpr BOOL TRUE_ = 1;
constexpr BOOL FALSE_ = 0;
// All 16 bits are set, so this equals neither 1 nor TRUE_. Test a VARIANT_BOOL against
// VARIANT_FALSE, since other non-zero values count as true too.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Codes with the top bit set do not fit a positive int32_t. The cast keeps the bits and makes them
// negative: 0x80004005 becomes -2147467259.
constexpr HRESULT MakeHResult(uint32_t value) { return static_cast<HRESULT>(value); }

constexpr HRESULT S_OK = 0;
// A success code other than S_OK: SUCCEEDED accepts it, but a comparison with S_OK does not.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
// The 0x8007 codes here equal HRESULT_FROM_WIN32 of a Win32 error: 5 gives this one, 6 E_HANDLE,
// 14 E_OUTOFMEMORY and 87 E_INVALIDARG.
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000Du);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);

// Only the sign decides, because the top bit of an HRESULT marks failure.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Windows error code to HRESULT (facility 7), as the Win32 layer reports it.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
  // Zero needs its own case, as it would otherwise become the failure 0x80070000. Only the low 16
  // bits of the error survive.
  return error == 0 ? S_OK : MakeHResult((error & 0x0000FFFFu) | 0x80070000u);
}

// Codes of the COM basics (BSTR, VARIANT, SAFEARRAY, streams, registration).
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009u);
constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151u);
