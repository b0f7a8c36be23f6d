// ZrCOMSerialization::CLYRWriteBlockStream: the COM write adapter
// (com_block_stream.h). Used through ICLYRWriteBlockStream by one thread at a
// time, like the stream it lends.
#pragma once

#include "platform/com/error_info.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/write_block_stream.h"

namespace ZrCOMSerialization {

// Puts one borrowed native stream behind the COM writing interface, and answers ISupportErrorInfo
// so that clients know failures carry a text. Items, blocks and length are kept by the native
// stream; the adapter only converts arguments and results, so native and COM writers can take
// turns on the same stream.
class CLYRWriteBlockStream : public ICLYRWriteBlockStream, public ISupportErrorInfo, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRWriteBlockStream, ISupportErrorInfo>;

  HRESULT WriteInt8(int8_t value) override;
  HRESULT WriteUInt8(BYTE value) override;
  HRESULT WriteInt16(SHORT value) override;
  HRESULT WriteUInt16(USHORT value) override;
  HRESULT WriteInt(LONG value) override;
  HRESULT WriteUInt(ULONG value) override;
  HRESULT WriteInt64(LONGLONG value) override;
  HRESULT WriteUInt64(ULONGLONG value) override;
  HRESULT WriteDouble(double value) override;
  HRESULT WriteBool(VARIANT_BOOL value) override;
  HRESULT WriteDateTime(DATE value) override;
  // Unlike the texts, where null stands for empty, a null GUID is refused with E_POINTER.
  HRESULT WriteGUID(const GUID* value) override;
  HRESULT WriteString(BSTR text) override;
  HRESULT WriteNarrowString(const char* text) override;
  HRESULT WriteBinary(const BYTE* data, ULONG size) override;
  HRESULT BeginBlock(USHORT id) override;
  HRESULT EndBlock() override;
  HRESULT GetLength(ULONGLONG* length) override;
  // The reserved methods answer without looking at the stream, whether or not one is attached.
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT Reserved23() override { return E_NOTIMPL; }
  HRESULT Reserved24() override { return E_NOTIMPL; }
  HRESULT Reserved25() override { return E_NOTIMPL; }
  HRESULT Reserved26() override { return E_NOTIMPL; }
  HRESULT Reserved27() override { return E_NOTIMPL; }
  HRESULT Reserved28() override { return E_NOTIMPL; }
  HRESULT Reserved29() override { return E_NOTIMPL; }
  HRESULT Reserved30() override { return E_NOTIMPL; }
  HRESULT Reserved31() override { return E_NOTIMPL; }
  HRESULT Attach(ZrSerialization::WriteBlockStream* stream) override;
  HRESULT Detach(ZrSerialization::WriteBlockStream** stream) override;

  // S_OK for the writing interface, S_FALSE for every other one.
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

 private:
  // Calls `call` with the attached stream and ignores what it returns; only an exception or a
  // missing stream makes the result a failure.
  template <class Call>
  HRESULT Run(Call&& call);

  // Borrowed and never deleted here; it must outlive its time between Attach and Detach.
  ZrSerialization::WriteBlockStream* stream_ = nullptr;
};

}  // namespace ZrCOMSerialization
