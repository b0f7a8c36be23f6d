/*
 * Lets COM clients write to a native block stream. Each write goes through Run, which has
 * RunOnStream call the attached stream and turn exceptions into status codes. Attach has to come
 * first, as a write without a stream gives E_UNEXPECTED. Null pointers that cannot be served are
 * refused before Run, so they write nothing and set no error text.
 */
#include "platform/serialization/com_write_block_stream.h"

#include <cstring>

#include "platform/com/com_object.h"
#include "platform/serialization/com_stream_call.h"

namespace ZrCOMSerialization {

template <class Call>
HRESULT CLYRWriteBlockStream::Run(Call&& call) {
  return detail::RunOnStream(IID_OF<ICLYRWriteBlockStream>(), stream_, [&](ZrSerialization::WriteBlockStream& s) {
    // The native writers report failure only by throwing, so reaching the next line means success.
    call(s);
    return S_OK;
  });
}

HRESULT CLYRWriteBlockStream::WriteInt8(int8_t value) {
  return Run([&](auto& s) { s.WriteInt8(value); });
}
HRESULT CLYRWriteBlockStream::WriteUInt8(BYTE value) {
  return Run([&](auto& s) { s.WriteUInt8(value); });
}
HRESULT CLYRWriteBlockStream::WriteInt16(SHORT value) {
  return Run([&](auto& s) { s.WriteInt16(value); });
}
HRESULT CLYRWriteBlockStream::WriteUInt16(USHORT value) {
  return Run([&](auto& s) { s.WriteUInt16(value); });
}
HRESULT CLYRWriteBlockStream::WriteInt(LONG value) {
  return Run([&](auto& s) { s.WriteInt32(value); });
}
HRESULT CLYRWriteBlockStream::WriteUInt(ULONG value) {
  return Run([&](auto& s) { s.WriteUInt32(value); });
}
HRESULT CLYRWriteBlockStream::WriteInt64(LONGLONG value) {
  return Run([&](auto& s) { s.WriteInt64(value); });
}
HRESULT CLYRWriteBlockStream::WriteUInt64(ULONGLONG value) {
  return Run([&](auto& s) { s.WriteUInt64(value); });
}
HRESULT CLYRWriteBlockStream::WriteDouble(double value) {
  return Run([&](auto& s) { s.WriteDouble(value); });
}
HRESULT CLYRWriteBlockStream::WriteBool(VARIANT_BOOL value) {
  // Compared with false, not true: a client that passes 1 instead of -1 still writes true.
  return Run([&](auto& s) { s.WriteBool(value != VARIANT_FALSE); });
}
HRESULT CLYRWriteBlockStream::WriteDateTime(DATE value) {
  // Converted inside the lambda, so anything the conversion throws also becomes a status code.
  return Run([&](auto& s) { s.WriteDateTime(ZrDataType::DateTime(value)); });
}
HRESULT CLYRWriteBlockStream::WriteGUID(const GUID* value) {
  if (value == nullptr) return E_POINTER;
  return Run([&](auto& s) { s.WriteGUID(*value); });
}
HRESULT CLYRWriteBlockStream::WriteString(BSTR text) {
  return Run([&](auto& s) { s.WriteWideString(ZrCOM::BstrView(text)); });
}
HRESULT CLYRWriteBlockStream::WriteNarrowString(const char* text) {
  // A string_view must not be built from a null pointer, hence the separate case. The text ends at
  // its first zero byte; use WriteBinary for data that may contain zeros.
  return Run([&](auto& s) { s.WriteString(text == nullptr ? std::string_view() : std::string_view(text)); });
}
HRESULT CLYRWriteBlockStream::WriteBinary(const BYTE* data, ULONG size) {
  // Null with size 0 passes and writes an empty buffer.
  if (data == nullptr && size > 0) return E_POINTER;
  return Run([&](auto& s) { s.WriteBinary(data, size); });
}
HRESULT CLYRWriteBlockStream::BeginBlock(USHORT id) {
  return Run([&](auto& s) { s.BeginBlock(id); });
}
HRESULT CLYRWriteBlockStream::EndBlock() {
  return Run([&](auto& s) { s.EndBlock(); });
}
HRESULT CLYRWriteBlockStream::GetLength(ULONGLONG* length) {
  if (length == nullptr) return E_POINTER;
  // Assigned only on success; after a failure *length keeps its old value.
  return Run([&](auto& s) { *length = s.GetLength(); });
}

HRESULT CLYRWriteBlockStream::Attach(ZrSerialization::WriteBlockStream* stream) {
  // Forgets an earlier stream without handing it back.
  stream_ = stream;
  return S_OK;
}

HRESULT CLYRWriteBlockStream::Detach(ZrSerialization::WriteBlockStream** stream) {
  // Refused before stream_ is cleared, so the caller does not lose the stream.
  if (stream == nullptr) return E_POINTER;
  *stream = stream_;
  stream_ = nullptr;
  return S_OK;
}

HRESULT CLYRWriteBlockStream::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == IID_OF<ICLYRWriteBlockStream>() ? S_OK : S_FALSE;
}

HRESULT CreateWriteBlockStreamInstance(ICLYRWriteBlockStream** adapter) {
  if (adapter == nullptr) return E_POINTER;
  *adapter = nullptr;
  // The reference made here belongs to the caller; on failure the pointer stays null.
  return ZrCOM::CreateUnlockedInstance<CLYRWriteBlockStream>(IID_OF<ICLYRWriteBlockStream>(),
                                                             reinterpret_cast<void**>(adapter));
}

}  // namespace ZrCOMSerialization
