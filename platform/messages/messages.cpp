#include "platform/messages/messages.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/message.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/partial_mask.h"
#include "platform/serialization/stream_format.h"
#include "platform/serialization/stream_sink.h"
#include "platform/serialization/write_block_stream.h"

namespace ZrMessage {

namespace {

// A message's body in memory. Most requests and responses are a few dozen
// bytes and a response with a cube info under a kilobyte, so the first chunk
// holds 1 KiB (still one of the allocator's small sizes) and later ones grow
// with the body.
class MessageSink : public ZrSerialization::StreamSink {
 public:
  ZrDataType::Binary NewChunk(size_t capacity) override {
    ZrDataType::Binary chunk;
    chunk.Reserve(capacity);
    return chunk;
  }
  void Emit(ZrDataType::Binary&& chunk) override {
    if (!discarding_) content_.push_back(std::move(chunk));
  }
  void Finish() override {}
  size_t ChunkSize(size_t emitted) const override { return std::clamp(emitted, kFirstChunk, kLargestChunk); }
  bool HoldsContent() const override { return true; }
  ZrSerialization::BinaryCollection TakeContent() override { return std::move(content_); }
  // The body is deleted unread: the chunks its stream still emits are dropped.
  void Discard() { discarding_ = true; }

 private:
  static constexpr size_t kFirstChunk = 1024;
  static constexpr size_t kLargestChunk = 1024 * 1024;
  ZrSerialization::BinaryCollection content_;
  bool discarding_ = false;
};

// A plain block stream over a message sink, made in `body` (`sink` is the
// stream's).
void NewBody(std::optional<ZrSerialization::WriteBlockStream>& body, MessageSink*& sink) {
  namespace format = ZrSerialization::format;
  uint8_t header[format::kPlainHeaderSize] = {};
  std::memcpy(header, format::kMagic, sizeof format::kMagic);
  std::memcpy(header + sizeof format::kMagic, &format::kVersion, sizeof format::kVersion);
  header[6] = format::kModePlain;
  auto made = std::make_unique<MessageSink>();
  sink = made.get();
  body.emplace(std::move(made), nullptr, header, sizeof header);
}

// The error stream: a memory IStream with a rewind of its own.
class MessageStream : public ICLYRMessageStream, public IStream, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRMessageStream, IStream, ISequentialStream>;

  HRESULT Init() { return ZrCOM::CreateMemoryStream(bytes_.Receive()); }

  HRESULT Rewind() override { return bytes_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr); }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override { return bytes_->Read(buffer, size, read); }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    return bytes_->Write(buffer, size, written);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return bytes_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return bytes_->SetSize(size); }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return bytes_->CopyTo(target, size, read, written);
  }
  HRESULT Commit(DWORD flags) override { return bytes_->Commit(flags); }
  HRESULT Revert() override { return bytes_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override {
    return bytes_->LockRegion(offset, size, type);
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override {
    return bytes_->UnlockRegion(offset, size, type);
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return bytes_->Stat(stat, flags); }
  HRESULT Clone(IStream** clone) override { return bytes_->Clone(clone); }

 private:
  ZrCOM::ComPtr<IStream> bytes_;
};

class ReadMessage : public ICLYRReadMessage, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRReadMessage>;

  HRESULT Init(std::unique_ptr<ZrSerialization::ReadBlockStream> body, LONG requestId) {
    body_ = std::move(body);
    requestId_ = requestId;
    HRESULT hr = ZrCOMSerialization::CreateReadBlockStreamInstance(adapter_.Receive());
    if (SUCCEEDED(hr)) hr = adapter_->Attach(body_.get());
    return hr;
  }
  ~ReadMessage() {
    if (adapter_) {
      ZrSerialization::ReadBlockStream* back = nullptr;
      adapter_->Detach(&back);
    }
  }

  HRESULT PassValue3(LONG value) override {
    values_[0] = value;
    return S_OK;
  }
  HRESULT GetReadStream(ICLYRReadBlockStream** stream) override { return adapter_.CopyTo(stream); }
  HRESULT PassValue5(LONG value) override {
    values_[1] = value;
    return S_OK;
  }
  HRESULT GetRequestId(LONG* id) override {
    if (id == nullptr) return E_POINTER;
    *id = requestId_;
    return S_OK;
  }
  HRESULT NewWriteMessageNotGoverned(ICLYRWriteMessage** reply) override { return CreateWriteMessage(reply); }

 private:
  std::unique_ptr<ZrSerialization::ReadBlockStream> body_;
  ZrCOM::ComPtr<ICLYRReadBlockStream> adapter_;
  LONG requestId_ = 0;
  LONG values_[2] = {};
};

class WriteMessage : public ICLYRWriteMessage, public CComObjectRootEx {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRWriteMessage>;

  WriteMessage() : CComObjectRootEx(ZrSynch::LockCategory::kLeaf) {}
  ~WriteMessage() {
    DetachBody();
    // Never read: deleting the body finishes its stream, but nobody takes
    // the content.
    if (body_) bodySink_->Discard();
  }

  HRESULT Init() {
    NewBody(body_, bodySink_);
    HRESULT hr = ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter_.Receive());
    if (SUCCEEDED(hr)) hr = adapter_->Attach(&*body_);
    return hr;
  }

  HRESULT GetKind(LONG* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kMessageKindWithErrorStream;
    return S_OK;
  }
  // Without the lock: the adapter is the message's for its life, and once
  // the body is turned into a read message it is detached, so that a stream
  // handed out while that happens refuses every write.
  HRESULT GetWriteStream(ICLYRWriteBlockStream** stream) override {
    if (finished_.load() || read_.load()) return E_UNEXPECTED;
    return adapter_.CopyTo(stream);
  }
  HRESULT SetPackFlag() override { return S_OK; }
  HRESULT ClearValue16(LONG) override { return S_OK; }
  HRESULT ClearValue18(LONG) override { return S_OK; }
  HRESULT SetMessageCode(LONG code) override {
    code_ = code;
    return S_OK;
  }
  HRESULT SetMessageInteger(LONG value) override {
    integer_ = value;
    return S_OK;
  }
  HRESULT SetMessageGuid(REFGUID id) override {
    ZrCOM::ObjectLockGuard guard(*this);
    guid_ = id;
    return S_OK;
  }
  // Made on first use: most messages never carry an error.
  HRESULT GetErrorStream(LONG, ICLYRMessageStream** stream) override {
    if (stream == nullptr) return E_POINTER;
    ZrCOM::ObjectLockGuard guard(*this);
    if (!errors_) {
      CComObjectNoLock<MessageStream>* errors = nullptr;
      HRESULT hr = CComObjectNoLock<MessageStream>::CreateInstance(&errors);
      if (FAILED(hr)) return hr;
      ZrCOM::ComPtr<ICLYRMessageStream> made(errors);
      hr = errors->Init();
      if (FAILED(hr)) return hr;
      errors_ = std::move(made);
    }
    return errors_.CopyTo(stream);
  }
  HRESULT Finish() override {
    finished_.store(true);
    finishCount_.fetch_add(1);
    return S_OK;
  }
  HRESULT GetFinishCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = finishCount_.load();
    return S_OK;
  }
  HRESULT NewWriteMessage(ICLYRWriteMessage** child) override { return CreateWriteMessage(child); }
  HRESULT ToReadMessage(ICLYRReadMessage** read) override;

 private:
  void DetachBody() {
    if (adapter_) {
      ZrSerialization::WriteBlockStream* back = nullptr;
      adapter_->Detach(&back);
    }
  }

  // Held in the message (one allocation less for each message); empty once
  // turned into a read message.
  std::optional<ZrSerialization::WriteBlockStream> body_;
  MessageSink* bodySink_ = nullptr;  // body_'s
  ZrCOM::ComPtr<ICLYRWriteBlockStream> adapter_;
  ZrCOM::ComPtr<ICLYRMessageStream> errors_;
  // Set without the lock: a request finishes its response once, at its end.
  std::atomic<bool> finished_{false};
  std::atomic<bool> read_{false};  // the body went to a read message
  std::atomic<LONG> finishCount_{0};
  LONG code_ = 0;
  LONG integer_ = 0;
  GUID guid_{};
};

HRESULT WriteMessage::ToReadMessage(ICLYRReadMessage** read) {
  if (read == nullptr) return E_POINTER;
  *read = nullptr;
  ZrCOM::ObjectLockGuard guard(*this);
  if (!body_) return E_UNEXPECTED;
  read_.store(true);
  DetachBody();
  try {
    // The content goes to the read message; the body is gone either way.
    ZrSerialization::BinaryCollection content;
    try {
      content = body_->TakeContentCollection();
    } catch (...) {
      body_.reset();
      throw;
    }
    body_.reset();
    auto body = std::make_unique<ZrSerialization::ReadBlockStream>(std::move(content));
    CComObjectNoLock<ReadMessage>* created = nullptr;
    HRESULT hr = CComObjectNoLock<ReadMessage>::CreateInstance(&created);
    if (FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRReadMessage> held(created);
    hr = created->Init(std::move(body), integer_);
    if (FAILED(hr)) return hr;
    *read = held.Detach();
    return S_OK;
  } catch (const ZrBase::Message&) {
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT CreateWriteMessage(ICLYRWriteMessage** message) {
  if (message == nullptr) return E_POINTER;
  *message = nullptr;
  CComObjectNoLock<WriteMessage>* created = nullptr;
  HRESULT hr = CComObjectNoLock<WriteMessage>::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRWriteMessage> held(created);
  try {
    hr = created->Init();
  } catch (const ZrBase::Message&) {
    hr = E_FAIL;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  *message = held.Detach();
  return S_OK;
}

}  // namespace ZrMessage
