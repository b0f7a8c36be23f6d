// The COM block-stream interfaces: reference-counted adapters that lend a
// native WriteBlockStream or ReadBlockStream to objects that save and load
// themselves through COM, offering the same items with status codes. An
// adapter does not own the stream attached to it: Attach lends it, Detach
// gives it back, and releasing the adapter only forgets it.
//
//   ZrCOM::ComPtr<ICLYRWriteBlockStream> adapter;
//   ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter.Receive());
//   adapter->Attach(stream.get());
//   object->Save(adapter.Get());
//   ZrSerialization::WriteBlockStream* back = nullptr;
//   adapter->Detach(&back);
//
// Failures return the stream exception's code (kReadFault, kWriteFault,
// kStreamMisuse, E_OUTOFMEMORY, ...) and set the thread's error information
// to its text; E_UNEXPECTED when no stream is attached, E_POINTER for a null
// out-parameter. Bools are VARIANT_BOOL (-1 true), texts BSTR, dates DATE.
// Slots are fixed because callers address Attach and Detach by position.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace ZrSerialization {
class WriteBlockStream;
class ReadBlockStream;
}  // namespace ZrSerialization

struct ICLYRWriteBlockStream : IUnknown {
  COM_INTERFACE_IID(ICLYRWriteBlockStream, "FE262042-3750-46C0-90CC-572717257D35");

  virtual HRESULT WriteInt8(int8_t value) = 0;                     // 3
  virtual HRESULT WriteUInt8(BYTE value) = 0;                      // 4
  virtual HRESULT WriteInt16(SHORT value) = 0;                     // 5
  virtual HRESULT WriteUInt16(USHORT value) = 0;                   // 6
  virtual HRESULT WriteInt(LONG value) = 0;                        // 7: Int32
  virtual HRESULT WriteUInt(ULONG value) = 0;                      // 8: UInt32
  virtual HRESULT WriteInt64(LONGLONG value) = 0;                  // 9
  virtual HRESULT WriteUInt64(ULONGLONG value) = 0;                // 10
  virtual HRESULT WriteDouble(double value) = 0;                   // 11
  virtual HRESULT WriteBool(VARIANT_BOOL value) = 0;               // 12: any non-zero is true
  virtual HRESULT WriteDateTime(DATE value) = 0;                   // 13
  virtual HRESULT WriteGUID(const GUID* value) = 0;                // 14
  virtual HRESULT WriteString(BSTR text) = 0;                      // 15: wide text; null is empty
  virtual HRESULT WriteNarrowString(const char* text) = 0;         // 16: zero-terminated; null is empty
  virtual HRESULT WriteBinary(const BYTE* data, ULONG size) = 0;   // 17
  virtual HRESULT BeginBlock(USHORT id) = 0;                       // 18
  virtual HRESULT EndBlock() = 0;                                  // 19
  virtual HRESULT GetLength(ULONGLONG* length) = 0;                // 20
  // 21-31 keep Attach and Detach at the slots callers use; E_NOTIMPL.
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Reserved22() = 0;
  virtual HRESULT Reserved23() = 0;
  virtual HRESULT Reserved24() = 0;
  virtual HRESULT Reserved25() = 0;
  virtual HRESULT Reserved26() = 0;
  virtual HRESULT Reserved27() = 0;
  virtual HRESULT Reserved28() = 0;
  virtual HRESULT Reserved29() = 0;
  virtual HRESULT Reserved30() = 0;
  virtual HRESULT Reserved31() = 0;
  // Lends a native stream (null: none); the adapter never deletes it.
  virtual HRESULT Attach(ZrSerialization::WriteBlockStream* stream) = 0;  // 32
  // Gives the lent stream back (null when none) and forgets it.
  virtual HRESULT Detach(ZrSerialization::WriteBlockStream** stream) = 0;  // 33
};

struct ICLYRReadBlockStream : IUnknown {
  COM_INTERFACE_IID(ICLYRReadBlockStream, "C7068BAD-9D19-43A3-93FE-67DDC47B21CA");

  virtual HRESULT ReadInt8(int8_t* value) = 0;                     // 3
  virtual HRESULT ReadUInt8(BYTE* value) = 0;                      // 4
  virtual HRESULT ReadInt16(SHORT* value) = 0;                     // 5
  virtual HRESULT ReadUInt16(USHORT* value) = 0;                   // 6
  virtual HRESULT ReadInt(LONG* value) = 0;                        // 7: Int32
  virtual HRESULT ReadUInt(ULONG* value) = 0;                      // 8: UInt32
  virtual HRESULT ReadInt64(LONGLONG* value) = 0;                  // 9
  virtual HRESULT ReadUInt64(ULONGLONG* value) = 0;                // 10
  virtual HRESULT ReadDouble(double* value) = 0;                   // 11
  virtual HRESULT ReadBool(VARIANT_BOOL* value) = 0;               // 12: -1 or 0
  virtual HRESULT ReadDateTime(DATE* value) = 0;                   // 13
  virtual HRESULT ReadGUID(GUID* value) = 0;                       // 14
  virtual HRESULT ReadString(BSTR* text) = 0;                      // 15: a new BSTR, never null
  // 16: the narrow text as a new BSTR, read as UTF-8 (E_INVALIDARG when it is not).
  virtual HRESULT ReadNarrowString(BSTR* text) = 0;
  // 17-18: the size of the buffer that is next, then the buffer itself into
  // `data`, which must hold `size` bytes, exactly its size.
  virtual HRESULT GetBinarySize(ULONG* size) = 0;
  virtual HRESULT ReadBinary(BYTE* data, ULONG size) = 0;
  virtual HRESULT ReadBlockHeader(USHORT* id) = 0;                 // 19
  virtual HRESULT HasMoreData(VARIANT_BOOL* more) = 0;             // 20
  virtual HRESULT EndBlock() = 0;                                  // 21
  virtual HRESULT Rewind() = 0;                                    // 22
  virtual HRESULT GetTotalLength(ULONGLONG* length) = 0;           // 23
  // 24-34 keep Attach and Detach at the slots callers use; E_NOTIMPL.
  virtual HRESULT Reserved24() = 0;
  virtual HRESULT Reserved25() = 0;
  virtual HRESULT Reserved26() = 0;
  virtual HRESULT Reserved27() = 0;
  virtual HRESULT Reserved28() = 0;
  virtual HRESULT Reserved29() = 0;
  virtual HRESULT Reserved30() = 0;
  virtual HRESULT Reserved31() = 0;
  virtual HRESULT Reserved32() = 0;
  virtual HRESULT Reserved33() = 0;
  virtual HRESULT Reserved34() = 0;
  virtual HRESULT Attach(ZrSerialization::ReadBlockStream* stream) = 0;    // 35
  virtual HRESULT Detach(ZrSerialization::ReadBlockStream** stream) = 0;   // 36
};

namespace ZrCOMSerialization {

// New adapters with one reference and no stream attached. E_POINTER for a
// null out, E_OUTOFMEMORY when one cannot be made.
HRESULT CreateWriteBlockStreamInstance(ICLYRWriteBlockStream** adapter);
HRESULT CreateReadBlockStreamInstance(ICLYRReadBlockStream** adapter);

// The COM-serialization library's initialiser; it has nothing to set up.
class Initializer {
 public:
  Initializer() = default;
  Initializer(const Initializer&) = delete;
  Initializer& operator=(const Initializer&) = delete;
};

}  // namespace ZrCOMSerialization
