// Item-by-item writing and reading on the COM block-stream adapters, stopping
// at the first failing item:
//
//   ComItemWriter out(stream);
//   out.Int(version).Guid(id).Text(name);
//   if (FAILED(out.Result())) return out.Result();
//
// After a failure every further item is skipped and Result() keeps the first
// failure. Texts that cannot be allocated give E_OUTOFMEMORY.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/datatype/date_time.h"
#include "platform/serialization/com_block_stream.h"

namespace ZrCOMShared {

class ComItemWriter {
 public:
  explicit ComItemWriter(ICLYRWriteBlockStream* stream) : stream_(stream), hr_(stream == nullptr ? E_POINTER : S_OK) {}

  ComItemWriter& Int(LONG value) { return Step([&] { return stream_->WriteInt(value); }); }
  ComItemWriter& Guid(const GUID& value) { return Step([&] { return stream_->WriteGUID(&value); }); }
  ComItemWriter& Bool(bool value) {
    return Step([&] { return stream_->WriteBool(value ? VARIANT_TRUE : VARIANT_FALSE); });
  }
  ComItemWriter& Date(const ZrDataType::DateTime& value) {
    return Step([&] { return stream_->WriteDateTime(value.GetOLEDate()); });
  }
  ComItemWriter& Text(std::u16string_view text) {
    return Step([&] {
      BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (copy == nullptr) return E_OUTOFMEMORY;
      const HRESULT hr = stream_->WriteString(copy);
      SysFreeString(copy);
      return hr;
    });
  }
  ComItemWriter& BeginBlock(USHORT id) { return Step([&] { return stream_->BeginBlock(id); }); }
  ComItemWriter& EndBlock() { return Step([&] { return stream_->EndBlock(); }); }
  // A step of the caller's own (an object that saves itself).
  template <class Call>
  ComItemWriter& Step(Call&& call) {
    if (SUCCEEDED(hr_)) hr_ = call();
    return *this;
  }

  ICLYRWriteBlockStream* Stream() const { return stream_; }
  HRESULT Result() const { return hr_; }

 private:
  ICLYRWriteBlockStream* stream_;
  HRESULT hr_;
};

class ComItemReader {
 public:
  explicit ComItemReader(ICLYRReadBlockStream* stream) : stream_(stream), hr_(stream == nullptr ? E_POINTER : S_OK) {}

  ComItemReader& Int(LONG& value) { return Step([&] { return stream_->ReadInt(&value); }); }
  ComItemReader& Guid(GUID& value) { return Step([&] { return stream_->ReadGUID(&value); }); }
  ComItemReader& Bool(bool& value) {
    return Step([&] {
      VARIANT_BOOL read = VARIANT_FALSE;
      const HRESULT hr = stream_->ReadBool(&read);
      if (SUCCEEDED(hr)) value = read != VARIANT_FALSE;
      return hr;
    });
  }
  ComItemReader& Date(ZrDataType::DateTime& value) {
    return Step([&] {
      DATE read = 0;
      const HRESULT hr = stream_->ReadDateTime(&read);
      if (SUCCEEDED(hr)) value = ZrDataType::DateTime(read);
      return hr;
    });
  }
  // The text read replaces `text`.
  ComItemReader& Text(std::u16string& text) {
    return Step([&] {
      ZrCOM::Bstr read;
      const HRESULT hr = stream_->ReadString(read.Receive());
      if (SUCCEEDED(hr)) text = read.ToU16String();
      return hr;
    });
  }
  // The BSTR read (never null) replaces `text`.
  ComItemReader& Text(ZrCOM::Bstr& text) {
    return Step([&] {
      ZrCOM::Bstr read;
      const HRESULT hr = stream_->ReadString(read.Receive());
      if (SUCCEEDED(hr)) text = read.IsNull() ? ZrCOM::Bstr(u"") : std::move(read);
      return hr;
    });
  }
  ComItemReader& BlockHeader(USHORT& id) { return Step([&] { return stream_->ReadBlockHeader(&id); }); }
  ComItemReader& EndBlock() { return Step([&] { return stream_->EndBlock(); }); }
  // Whether the block being read holds another item (false after a failure).
  bool HasMoreData() {
    VARIANT_BOOL more = VARIANT_FALSE;
    Step([&] { return stream_->HasMoreData(&more); });
    return SUCCEEDED(hr_) && more != VARIANT_FALSE;
  }
  // A count of items of at least `itemBytes` bytes each: a negative count,
  // or one the whole stream could not hold, is damage (E_INVALIDARG).
  ComItemReader& Count(LONG& count, uint64_t itemBytes) {
    Int(count);
    return Step([&] {
      ULONGLONG total = 0;
      const HRESULT hr = stream_->GetTotalLength(&total);
      if (FAILED(hr)) return hr;
      return count < 0 || static_cast<uint64_t>(count) * itemBytes > total ? E_INVALIDARG : S_OK;
    });
  }
  template <class Call>
  ComItemReader& Step(Call&& call) {
    if (SUCCEEDED(hr_)) hr_ = call();
    return *this;
  }

  ICLYRReadBlockStream* Stream() const { return stream_; }
  HRESULT Result() const { return hr_; }

 private:
  ICLYRReadBlockStream* stream_;
  HRESULT hr_;
};

}  // namespace ZrCOMShared
