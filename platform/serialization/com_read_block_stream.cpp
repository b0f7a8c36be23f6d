/*
 * Lets COM callers read a lent native block stream item by item, with failures returned as status
 * codes. Reads that yield one value hand a small lambda to ReadInto, which checks the out-pointer
 * and stores the result; the other stream calls go straight to detail::RunOnStream. They share the
 * pointer stream_, so a caller must Attach a stream before reading and loses access to it with
 * Detach. The read position stays with the native stream.
 */
#include "platform/serialization/com_read_block_stream.h"

#include <climits>
#include <cstring>
#include <new>

#include "platform/base/utf.h"
#include "platform/com/com_object.h"
#include "platform/serialization/com_stream_call.h"
#include "platform/serialization/stream_exceptions.h"

namespace ZrCOMSerialization {

namespace {

// A new BSTR of `text`; throws std::bad_alloc when memory is short.
BSTR NewBstr(std::u16string_view text) {
  return ZrCOM::Bstr(text).Detach();
}

}  // namespace

// The null check precedes the read, so a bad pointer consumes no item. `*out` is assigned only
// after `read` returns; when that throws, the caller's variable keeps its old value.
template <class Out, class Read>
HRESULT CLYRReadBlockStream::ReadInto(Out* out, Read&& read) {
  if (out == nullptr) return E_POINTER;
  return detail::RunOnStream(IID_OF<ICLYRReadBlockStream>(), stream_, [&](ZrSerialization::ReadBlockStream& s) {
    *out = read(s);
    return S_OK;
  });
}

HRESULT CLYRReadBlockStream::ReadInt8(int8_t* value) {
  return ReadInto(value, [](auto& s) { return s.ReadInt8(); });
}
HRESULT CLYRReadBlockStream::ReadUInt8(BYTE* value) {
  return ReadInto(value, [](auto& s) { return s.ReadUInt8(); });
}
HRESULT CLYRReadBlockStream::ReadInt16(SHORT* value) {
  return ReadInto(value, [](auto& s) { return s.ReadInt16(); });
}
HRESULT CLYRReadBlockStream::ReadUInt16(USHORT* value) {
  return ReadInto(value, [](auto& s) { return s.ReadUInt16(); });
}
HRESULT CLYRReadBlockStream::ReadInt(LONG* value) {
  return ReadInto(value, [](auto& s) { return s.ReadInt32(); });
}
HRESULT CLYRReadBlockStream::ReadUInt(ULONG* value) {
  return ReadInto(value, [](auto& s) { return s.ReadUInt32(); });
}
HRESULT CLYRReadBlockStream::ReadInt64(LONGLONG* value) {
  return ReadInto(value, [](auto& s) { return s.ReadInt64(); });
}
HRESULT CLYRReadBlockStream::ReadUInt64(ULONGLONG* value) {
  return ReadInto(value, [](auto& s) { return s.ReadUInt64(); });
}
HRESULT CLYRReadBlockStream::ReadDouble(double* value) {
  return ReadInto(value, [](auto& s) { return s.ReadDouble(); });
}
HRESULT CLYRReadBlockStream::ReadBool(VARIANT_BOOL* value) {
  // A plain bool would be stored as 1, which does not equal VARIANT_TRUE (-1).
  return ReadInto(value, [](auto& s) { return s.ReadBool() ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT CLYRReadBlockStream::ReadDateTime(DATE* value) {
  // A DATE counts days since 1899-12-30, the time being the fraction: 45292.5 is noon on
  // 2024-01-01.
  return ReadInto(value, [](auto& s) { return s.ReadDateTime().GetOLEDate(); });
}
HRESULT CLYRReadBlockStream::ReadGUID(GUID* value) {
  return ReadInto(value, [](auto& s) { return s.ReadGUID(); });
}
HRESULT CLYRReadBlockStream::ReadString(BSTR* text) {
  // ReadInto leaves the out-parameter alone on failure, so it is cleared first; otherwise the
  // caller might free a stale pointer.
  if (text != nullptr) *text = nullptr;
  return ReadInto(text, [](auto& s) {
    ZrCOM::Bstr read;
    // The stream gets the BSTR's own memory to fill, while `read` owns it so that a later throw
    // frees it.
    s.ReadWideStringWith([&read](size_t length) {
      // SysAllocStringLen takes a 32-bit count: unchecked, a length of 4294967296 would be cast to
      // 0. A true 0 yields a non-null, empty BSTR.
      BSTR made = length <= UINT_MAX ? SysAllocStringLen(nullptr, static_cast<UINT>(length)) : nullptr;
      if (made == nullptr) throw std::bad_alloc();
      *read.Receive() = made;
      return made;
    });
    return read.Detach();
  });
}
HRESULT CLYRReadBlockStream::ReadNarrowString(BSTR* text) {
  if (text != nullptr) *text = nullptr;
  return ReadInto(text, [](auto& s) {
    std::u16string wide;
    try {
      wide = ZrBase::UTF8ToWideChar(s.ReadString());
    } catch (const ZrBase::Message& failure) {
      ZrSerialization::ThrowCode<ZrSerialization::ReadStreamException>(
          E_INVALIDARG, u"A narrow text of the block stream is not UTF-8: %1", failure.GetText());
    }
    return NewBstr(wide);
  });
}

HRESULT CLYRReadBlockStream::GetBinarySize(ULONG* size) {
  // Peeks: reads the buffer and puts the position back.
  return ReadInto(size, [](ZrSerialization::ReadBlockStream& s) {
    return static_cast<ULONG>(s.PeekBinarySize());
  });
}

HRESULT CLYRReadBlockStream::ReadBinary(BYTE* data, ULONG size) {
  // Null is accepted with size 0, so an empty buffer can be requested without memory to hold it.
  if (data == nullptr && size > 0) return E_POINTER;
  return detail::RunOnStream(IID_OF<ICLYRReadBlockStream>(), stream_, [&](ZrSerialization::ReadBlockStream& s) {
    s.ReadBinaryInto(data, size);
    return S_OK;
  });
}

HRESULT CLYRReadBlockStream::ReadBlockHeader(USHORT* id) {
  return ReadInto(id, [](auto& s) { return s.ReadBlockHeader(); });
}
HRESULT CLYRReadBlockStream::HasMoreData(VARIANT_BOOL* more) {
  return ReadInto(more, [](auto& s) { return s.HasMoreData() ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT CLYRReadBlockStream::EndBlock() {
  return detail::RunOnStream(IID_OF<ICLYRReadBlockStream>(), stream_, [](auto& s) {
    s.EndBlock();
    return S_OK;
  });
}
HRESULT CLYRReadBlockStream::Rewind() {
  return detail::RunOnStream(IID_OF<ICLYRReadBlockStream>(), stream_, [](auto& s) {
    s.Rewind();
    return S_OK;
  });
}
HRESULT CLYRReadBlockStream::GetTotalLength(ULONGLONG* length) {
  return ReadInto(length, [](auto& s) { return s.GetTotalLength(); });
}

HRESULT CLYRReadBlockStream::Attach(ZrSerialization::ReadBlockStream* stream) {
  stream_ = stream;
  return S_OK;
}

HRESULT CLYRReadBlockStream::Detach(ZrSerialization::ReadBlockStream** stream) {
  // Checked before stream_ is cleared, so a failed call keeps the stream attached.
  if (stream == nullptr) return E_POINTER;
  *stream = stream_;
  stream_ = nullptr;
  return S_OK;
}

HRESULT CLYRReadBlockStream::InterfaceSupportsErrorInfo(REFIID iid) {
  // S_FALSE also passes SUCCEEDED, so callers must compare with S_OK.
  return iid == IID_OF<ICLYRReadBlockStream>() ? S_OK : S_FALSE;
}

HRESULT CreateReadBlockStreamInstance(ICLYRReadBlockStream** adapter) {
  if (adapter == nullptr) return E_POINTER;
  *adapter = nullptr;
  // The IID must match the type of `adapter`, because the cast to void** hides a mismatch from the
  // compiler.
  return ZrCOM::CreateUnlockedInstance<CLYRReadBlockStream>(IID_OF<ICLYRReadBlockStream>(),
                                                            reinterpret_cast<void**>(adapter));
}

}  // namespace ZrCOMSerialization
