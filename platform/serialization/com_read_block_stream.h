// ZrCOMSerialization::CLYRReadBlockStream: the COM read adapter
// (com_block_stream.h). Used through ICLYRReadBlockStream by one thread at a
// time, like the stream it lends.
#pragma once

#include "platform/com/error_info.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/read_block_stream.h"

namespace ZrCOMSerialization {

// Puts one borrowed native stream behind two COM interfaces: the reading one, and
// ISupportErrorInfo, by which a client asks whether failures leave an error text. The adapter's
// only own state is the stream pointer, so a stream that is detached and attached again goes on
// from where it stood.
class CLYRReadBlockStream : public ICLYRReadBlockStream, public ISupportErrorInfo, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRReadBlockStream, ISupportErrorInfo>;

  HRESULT ReadInt8(int8_t* value) override;
  HRESULT ReadUInt8(BYTE* value) override;
  HRESULT ReadInt16(SHORT* value) override;
  HRESULT ReadUInt16(USHORT* value) override;
  HRESULT ReadInt(LONG* value) override;
  HRESULT ReadUInt(ULONG* value) override;
  HRESULT ReadInt64(LONGLONG* value) override;
  HRESULT ReadUInt64(ULONGLONG* value) override;
  HRESULT ReadDouble(double* value) override;
  HRESULT ReadBool(VARIANT_BOOL* value) override;
  HRESULT ReadDateTime(DATE* value) override;
  HRESULT ReadGUID(GUID* value) override;
  HRESULT ReadString(BSTR* text) override;
  HRESULT ReadNarrowString(BSTR* text) override;
  // Meant to be called before ReadBinary, to learn how much to allocate; repeated calls give the
  // same answer.
  HRESULT GetBinarySize(ULONG* size) override;
  HRESULT ReadBinary(BYTE* data, ULONG size) override;
  HRESULT ReadBlockHeader(USHORT* id) override;
  HRESULT HasMoreData(VARIANT_BOOL* more) override;
  HRESULT EndBlock() override;
  HRESULT Rewind() override;
  HRESULT GetTotalLength(ULONGLONG* length) override;
  // The reserved methods do not look at the stream: they answer the same with none attached and
  // leave no error text.
  HRESULT Reserved24() override { return E_NOTIMPL; }
  HRESULT Reserved25() override { return E_NOTIMPL; }
  HRESULT Reserved26() override { return E_NOTIMPL; }
  HRESULT Reserved27() override { return E_NOTIMPL; }
  HRESULT Reserved28() override { return E_NOTIMPL; }
  HRESULT Reserved29() override { return E_NOTIMPL; }
  HRESULT Reserved30() override { return E_NOTIMPL; }
  HRESULT Reserved31() override { return E_NOTIMPL; }
  HRESULT Reserved32() override { return E_NOTIMPL; }
  HRESULT Reserved33() override { return E_NOTIMPL; }
  HRESULT Reserved34() override { return E_NOTIMPL; }
  HRESULT Attach(ZrSerialization::ReadBlockStream* stream) override;
  // With nothing attached this still returns S_OK and hands out null.
  HRESULT Detach(ZrSerialization::ReadBlockStream** stream) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

 private:
  // Runs `read` when `out` is given and hands its result to *out.
  template <class Out, class Read>
  HRESULT ReadInto(Out* out, Read&& read);

  // Borrowed: whoever attached it must keep it alive until Detach or the last call made through
  // the adapter.
  ZrSerialization::ReadBlockStream* stream_ = nullptr;
};

}  // namespace ZrCOMSerialization
