// ISequentialStream and IStream (slot order as the platform has them), and a
// growable in-memory stream.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/unknown.h"

struct LARGE_INTEGER {
  LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

enum STREAM_SEEK : DWORD {
  STREAM_SEEK_SET = 0,
  STREAM_SEEK_CUR = 1,
  STREAM_SEEK_END = 2,
};

constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

// What Stat reports: the type and the size. pwcsName is always null.
struct STATSTG {
  char16_t* pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
};

struct ISequentialStream : IUnknown {
  COM_INTERFACE_IID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D");

  // Slot 3. S_OK also when fewer bytes remain than asked (*read says how many).
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  // Slot 4.
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
  COM_INTERFACE_IID(IStream, "0000000C-0000-0000-C000-000000000046");

  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;  // 5
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;                                          // 6
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                         ULARGE_INTEGER* written) = 0;                                       // 7
  virtual HRESULT Commit(DWORD flags) = 0;                                                   // 8
  virtual HRESULT Revert() = 0;                                                              // 9
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;    // 10
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;  // 11
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;                                      // 12
  virtual HRESULT Clone(IStream** clone) = 0;                                                // 13
};

inline constexpr const IID& IID_ISequentialStream = ISequentialStream::iid;
inline constexpr const IID& IID_IStream = IStream::iid;

namespace ZrCOM {

// A thread-safe stream over a growable memory buffer, starting with `bytes`
// at position 0. Commit and Revert do nothing; region locks and Clone are not
// offered (STG_E_INVALIDFUNCTION, E_NOTIMPL). Seeking before the start is
// refused; writing past the end fills the gap with zeros.
HRESULT CreateMemoryStream(IStream** stream, std::vector<uint8_t> bytes = {});

}  // namespace ZrCOM
