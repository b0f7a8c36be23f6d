/*
 * Keeps a report's prompt answers in two forms: a live object that can compare itself, and a
 * serialized blob that can be written to a stream. SetFromPromptAnswers saves the given answers
 * into a blob and loads a separate object from it. Save and Load carry the blob alone, so a key
 * read from a stream has no object until LoadResolution rebuilds it from the blob. The ordering
 * looks at the object first and falls back to the blobs, so a key that gains or loses its object
 * has to be placed in its map again.
 */
#include "CubeServer/manager/tables/cube_lookup_l2_key.h"

#include <cstring>
#include <utility>

#include "CubeServer/include/host/object_info.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "platform/contract/memory_contract.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_factory.h"

namespace {

constexpr char16_t kResolutionContract[] = u"cache - resolution";

// Lends a native stream to a COM adapter for one call and takes it back.
template <class Adapter, class Stream>
class LentStream {
 public:
  // A failed Attach is only remembered; callers have to ask Attached() before they use the
  // adapter.
  LentStream(Adapter* adapter, Stream* stream) : adapter_(adapter) { attached_ = SUCCEEDED(adapter_->Attach(stream)); }
  ~LentStream() {
    Stream* back = nullptr;
    // The pointer handed back is dropped on purpose: the caller's unique_ptr owns the stream
    // throughout. Detaching ends the adapter's use of it before the caller moves or frees it.
    if (attached_) adapter_->Detach(&back);
  }
  LentStream(const LentStream&) = delete;
  LentStream& operator=(const LentStream&) = delete;
  bool Attached() const { return attached_; }

 private:
  Adapter* adapter_;
  bool attached_ = false;
};

// A new empty prompt-answer object from `source`.
HRESULT CreateAnswerObject(ICLYRObjectSource* source, ZrCOM::ComPtr<ICLYRPromptAnswers>& answers) {
  ZrCOM::ComPtr<IUnknown> created;
  const HRESULT hr = source->CreateObject(CLYRReportCacheL2MapKey::kPromptAnswerObjectType,
                                          CLYRReportCacheL2MapKey::kCreateFlags, created.Receive());
  if (FAILED(hr)) return hr;
  // Success without an object is treated as a failure, so callers can use the result without a
  // null test of their own.
  if (!created) return E_OUTOFMEMORY;
  const HRESULT asked = created.As(&answers);
  if (FAILED(asked)) return asked;
  return answers ? S_OK : E_UNEXPECTED;
}

// `object` loads itself from its own reader over `blob`.
HRESULT LoadFromBlob(ICLYRPromptAnswers* object, const RCReadBlockStream& blob) {
  ZrCOM::ComPtr<ICLYRReadBlockStream> adapter;
  if (const HRESULT hr = ZrCOMSerialization::CreateReadBlockStreamInstance(adapter.Receive()); FAILED(hr)) return hr;
  std::unique_ptr<ZrSerialization::ReadBlockStream> reader = blob.OpenReader();
  // Declared after the reader and the adapter, so it is destroyed first and detaches while both
  // still exist.
  LentStream lent(adapter.Get(), reader.get());
  if (!lent.Attached()) return E_UNEXPECTED;
  return object->Load(adapter.Get());
}

// Compares two blobs: none first, then by length, buffer count, each
// buffer's length and bytes. <0, 0, >0.
int CompareBlobs(const RCReadBlockStream* a, const RCReadBlockStream* b) {
  // With one side null the difference gives -1 or 1, and 0 when both are: a null and b set is 0 -
  // 1 = -1.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  if (a == b) return 0;
  if (a->GetTotalLength() != b->GetTotalLength()) return a->GetTotalLength() < b->GetTotalLength() ? -1 : 1;
  const ZrSerialization::BinaryCollection& left = a->GetContent();
  const ZrSerialization::BinaryCollection& right = b->GetContent();
  // The split into buffers counts too. Twelve bytes held as one buffer sort before the same twelve
  // held as 8 + 4, so equal bytes alone do not make two blobs equal.
  if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
  for (size_t i = 0; i < left.size(); ++i) {
    const size_t size = left[i].GetSize();
    if (size != right[i].GetSize()) return size < right[i].GetSize() ? -1 : 1;
    if (size == 0) continue;
    if (const int order = std::memcmp(left[i].GetData(), right[i].GetData(), size); order != 0) return order;
  }
  return 0;
}

}  // namespace

// The total is computed from content_, not from the moved-from parameter, so content_ has to be
// declared before totalLength_. The reader in the body works on a copy and is thrown away; it
// exists for its exception, which keeps a damaged blob from being constructed.
RCReadBlockStream::RCReadBlockStream(ZrSerialization::BinaryCollection content)
    : content_(std::move(content)), totalLength_(ZrSerialization::TotalSize(content_)) {
  ZrSerialization::ReadBlockStream check{ZrSerialization::BinaryCollection(content_)};  // throws when damaged
}

RCReadBlockStream::RCReadBlockStream(std::unique_ptr<ZrSerialization::ReadBlockStream> stream)
    : content_(stream->TakeContentCollection()), totalLength_(ZrSerialization::TotalSize(content_)) {}

std::unique_ptr<ZrSerialization::ReadBlockStream> RCReadBlockStream::OpenReader() const {
  // Each reader gets its own copy of the collection, so the blob can be opened repeatedly and its
  // content stays available to Save and to the comparison.
  return ZrSerialization::ConvertBinaryCollection2ReadBlockStream(ZrSerialization::BinaryCollection(content_));
}

// The copy shares the object and the blob with the other key, but the base is constructed anew so
// that the reference count is not copied. The assignment below leaves the count of its target
// alone for the same reason.
CLYRReportCacheL2MapKey::CLYRReportCacheL2MapKey(const CLYRReportCacheL2MapKey& other)
    : ZrBase::ReferenceCounted(), object_(other.object_), comparison_(other.comparison_), blob_(other.blob_) {}

CLYRReportCacheL2MapKey& CLYRReportCacheL2MapKey::operator=(const CLYRReportCacheL2MapKey& other) {
  object_ = other.object_;
  comparison_ = other.comparison_;
  blob_ = other.blob_;
  return *this;
}

void CLYRReportCacheL2MapKey::Clear() {
  object_.Reset();
  comparison_.Reset();
  blob_.Reset();
}

void CLYRReportCacheL2MapKey::SetObject(ZrCOM::ComPtr<ICLYRPromptAnswers> object) {
  object_ = std::move(object);
  // The old comparison must not outlive its object. If the new object does not offer the
  // interface, comparison_ stays null and the key ranks as one that cannot compare itself.
  comparison_.Reset();
  if (object_) object_.As(&comparison_);
}

HRESULT CLYRReportCacheL2MapKey::SetFromPromptAnswers(IUnknown* promptObject, int32_t keyType,
                                                      const char* encryptionKey, bool checkFirst) {
  // Clearing first means that each early return below, failure or not, leaves an empty key rather
  // than the previous answers.
  Clear();
  if (promptObject == nullptr) return S_OK;
  ZrCOM::ComPtr<ICLYRPromptAnswers> original;
  if (FAILED(QueryInterfaceOf(promptObject, original.Receive())) || !original) return E_NOINTERFACE;
  if (checkFirst) {
    VARIANT_BOOL empty = VARIANT_FALSE;
    // Empty answers give the same key as no answers at all: no object and no blob. A failing
    // IsKeyEmpty is not an error; the answers are then saved as usual.
    if (SUCCEEDED(original->IsKeyEmpty(&empty)) && empty != VARIANT_FALSE) return S_OK;
  }

  try {
    // Save the answers into a memory stream.
    ZrCOM::ComPtr<ICLYRWriteBlockStream> writeAdapter;
    if (const HRESULT hr = ZrCOMSerialization::CreateWriteBlockStreamInstance(writeAdapter.Receive()); FAILED(hr)) {
      return hr;
    }
    std::shared_ptr<ZrBase::MemoryContract> contract =
        ZrContractMgr::ContractManagerInstance().CreateContract(kResolutionContract);
    std::unique_ptr<ZrSerialization::WriteBlockStream> written =
        (keyType == ZrEncryptor::kEncryptionPlain || keyType == ZrEncryptor::kEncryptionKeyManager)
            ? ZrSerialization::CreateSafeWriteBlockStream(contract, ZrSerialization::kStreamFormat)
            : ZrSerialization::CreatePartialEncryptedSafeWriteBlockStream(
                  contract, ZrSerialization::kStreamFormat, static_cast<ZrEncryptor::EncryptionVersion>(keyType),
                  encryptionKey != nullptr ? encryptionKey : "");
    {
      // The inner scope ends the loan before the stream is moved into the blob below.
      LentStream lent(writeAdapter.Get(), written.get());
      if (!lent.Attached()) return E_UNEXPECTED;
      if (const HRESULT hr = original->Save(writeAdapter.Get()); FAILED(hr)) return hr;
    }
    ZrBase::SmartPtrI<RCReadBlockStream> blob = MakeCounted<RCReadBlockStream>(
        ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(written)));

    // A new object of the original's source loads itself from the blob.
    ZrCOM::ComPtr<ICLYRObjectInfo> info;
    // The new object comes from the source the original reports, and it is filled from the blob,
    // so later changes to the original do not reach this key.
    if (const HRESULT hr = QueryInterfaceOf(promptObject, info.Receive()); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRObjectSource> source;
    if (const HRESULT hr = info->GetObjectSource(source.Receive()); FAILED(hr)) return hr;
    if (!source) return E_UNEXPECTED;
    ZrCOM::ComPtr<ICLYRPromptAnswers> clone;
    if (const HRESULT hr = CreateAnswerObject(source.Get(), clone); FAILED(hr)) return hr;
    if (const HRESULT hr = LoadFromBlob(clone.Get(), *blob); FAILED(hr)) return hr;

    // Object and blob are set together, and only after the load succeeded.
    SetObject(std::move(clone));
    blob_ = std::move(blob);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const ZrBase::Message& failure) {
    // The message id serves as the result only if it is a failure code; otherwise E_FAIL keeps an
    // exception from being returned as success.
    return FAILED(static_cast<HRESULT>(failure.GetID())) ? static_cast<HRESULT>(failure.GetID()) : E_FAIL;
  }
}

HRESULT CLYRReportCacheL2MapKey::SetDefinition(IUnknown* object) {
  Clear();
  ZrCOM::ComPtr<ICLYRPromptAnswers> answers;
  // Sets an object without a blob, so Save writes a buffer count of 0 for such a key. An object
  // without the interface leaves the key empty, still with S_OK.
  if (object != nullptr && SUCCEEDED(QueryInterfaceOf(object, answers.Receive()))) SetObject(std::move(answers));
  return S_OK;
}

HRESULT CLYRReportCacheL2MapKey::LoadResolution(ICLYRObjectSource* objectSource) {
  if (objectSource == nullptr) return E_INVALIDARG;
  // The old object goes before the new one is built. After a failure the key still has its blob
  // but no object, so it ranks with the unresolved keys and can be resolved again.
  object_.Reset();
  comparison_.Reset();
  // A key without a blob stands for no prompt answers and needs no object, so this is a success.
  if (!blob_) return S_OK;
  try {
    ZrCOM::ComPtr<ICLYRPromptAnswers> rebuilt;
    if (const HRESULT hr = CreateAnswerObject(objectSource, rebuilt); FAILED(hr)) return hr;
    if (const HRESULT hr = LoadFromBlob(rebuilt.Get(), *blob_); FAILED(hr)) return hr;
    SetObject(std::move(rebuilt));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const ZrBase::Message& failure) {
    return FAILED(static_cast<HRESULT>(failure.GetID())) ? static_cast<HRESULT>(failure.GetID()) : E_FAIL;
  }
}

void CLYRReportCacheL2MapKey::Save(ZrSerialization::WriteBlockStream& stream) const {
  if (!blob_) {
    stream.WriteInt32(0);
    return;
  }
  const ZrSerialization::BinaryCollection& buffers = blob_->GetContent();
  // The buffers are written one by one, not joined, because their count and sizes take part in the
  // blob comparison.
  stream.WriteInt32(static_cast<int32_t>(buffers.size()));
  for (const ZrDataType::Binary& buffer : buffers) stream.WriteBinary(buffer);
}

void CLYRReportCacheL2MapKey::Load(ZrSerialization::ReadBlockStream& stream) {
  const int32_t count = stream.ReadInt32();
  if (count < 0) {
    ZrSerialization::Throw<ZrSerialization::ReadStreamException>(
        u"The prompt answers of a look-up entry give a negative buffer count (%1).", count);
  }
  ZrBase::SmartPtrI<RCReadBlockStream> blob;
  if (count > 0) {
    // Each buffer is one item of the stream: a count beyond the items
    // present ends in a read error.
    ZrSerialization::BinaryCollection buffers;
    for (int32_t i = 0; i < count; ++i) buffers.push_back(stream.ReadBinary());
    // This constructor checks the buffers and throws on damage. The key's members change only
    // after it, so a failed read leaves the key as it was.
    blob = MakeCounted<RCReadBlockStream>(std::move(buffers));
  }
  object_.Reset();
  comparison_.Reset();
  blob_ = std::move(blob);
}

bool CLYRReportCacheL2MapKeyLess::operator()(const CLYRReportCacheL2MapKey& a,
                                             const CLYRReportCacheL2MapKey& b) const {
  // 0 no object, 1 an object that compares itself, 2 one that does not.
  auto rank = [](const CLYRReportCacheL2MapKey& key) { return !key.object_ ? 0 : (key.comparison_ ? 1 : 2); };
  const int left = rank(a);
  const int right = rank(b);
  // Keys of different rank never reach Compare, so an object is only compared with another that
  // also has the interface.
  if (left != right) return left < right;
  if (left == 1) {
    LONG order = 0;
    // A failed Compare leaves no usable order, so the blobs decide instead. They also order keys
    // of rank 0 and rank 2; two such keys without blobs count as equal.
    if (SUCCEEDED(a.comparison_->Compare(b.object_.Get(), 0, &order))) return order < 0;
  }
  return CompareBlobs(a.blob_.Get(), b.blob_.Get()) < 0;
}
