// The level-2 key of the report look-up table: a report's prompt answers.
//
// A key holds the prompt-answer object (a clone of the report's, or one
// rebuilt from the saved form) and the blob, the answers' serialized form. A
// key made from a report instance has both; a key read from a bucket index
// file has only the blob until LoadResolution; a key from a cluster message
// has only the object; a report without prompt answers gives a key with
// neither.
//
// The blob is an immutable buffer collection shared by every copy of a key.
// Comparing and saving read the buffers directly, and a load opens a reader
// of its own, so keys compared or saved under different bucket locks at the
// same time never disturb each other.
#pragma once

#include <cstdint>
#include <memory>

#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/reference_counted.h"
#include "CubeServer/include/smart_ptr_i.h"
#include "platform/com/com_ptr.h"
#include "platform/com/types.h"
#include "platform/serialization/binary_collection.h"

struct ICLYRObjectSource;

namespace ZrSerialization {
class WriteBlockStream;
class ReadBlockStream;
}  // namespace ZrSerialization

// The serialized prompt answers of a key.
class RCReadBlockStream : public ZrBase::ReferenceCounted {
 public:
  // Takes the buffers over; ReadStreamException when they are not one whole,
  // undamaged block stream.
  explicit RCReadBlockStream(ZrSerialization::BinaryCollection content);
  // Takes the content of a read stream over.
  explicit RCReadBlockStream(std::unique_ptr<ZrSerialization::ReadBlockStream> stream);

  const ZrSerialization::BinaryCollection& GetContent() const { return content_; }
  // Bytes of the serialized stream.
  uint64_t GetTotalLength() const { return totalLength_; }
  // A reader of its own over a copy of the content, at its first item.
  std::unique_ptr<ZrSerialization::ReadBlockStream> OpenReader() const;

 private:
  const ZrSerialization::BinaryCollection content_;
  const uint64_t totalLength_;
};

class CLYRReportCacheL2MapKey : public ZrBase::ReferenceCounted {
 public:
  // Flags and object type of the empty prompt-answer objects the object
  // source creates for a clone or a rebuild.
  static constexpr LONG kPromptAnswerObjectType = 19;
  static constexpr LONG kCreateFlags = 0x20000;

  CLYRReportCacheL2MapKey() = default;
  // Copies share the source's object and blob.
  CLYRReportCacheL2MapKey(const CLYRReportCacheL2MapKey& other);
  CLYRReportCacheL2MapKey& operator=(const CLYRReportCacheL2MapKey& other);
  ~CLYRReportCacheL2MapKey() override = default;

  // Builds the key from the prompt object: a clone of the object, made by
  // saving it into a block stream (key type -3 or 2 plain, any other value
  // partly encrypted with `encryptionKey`) and loading a new object of the
  // object's source from it; the stream becomes the blob. With checkFirst an
  // object whose answers give no key (prompt-answer operation 37) leaves the
  // key empty. A null object leaves it empty too (0). A failure returns its
  // code and leaves the key empty.
  HRESULT SetFromPromptAnswers(IUnknown* promptObject, int32_t keyType, const char* encryptionKey, bool checkFirst);
  // Keeps the object's prompt-answer interface and drops the blob (a refused
  // request leaves the key empty). 0.
  HRESULT SetDefinition(IUnknown* object);
  // Rebuilds the object from the blob through `objectSource`: E_INVALIDARG
  // without source; 0 without blob (the key stays without object); else the
  // result of the creation and of the object's load. On failure the key has
  // no object.
  HRESULT LoadResolution(ICLYRObjectSource* objectSource);

  // Int32 buffer count B, then B buffers; B = 0 for a key without blob. The
  // blob is written whether or not the key has its object, so a restored key
  // saved again before its resolution keeps its prompt answers.
  void Save(ZrSerialization::WriteBlockStream& stream) const;
  // Replaces the key with what the stream holds: the blob only. A negative
  // count, or buffers that are not one whole block stream, raise
  // ReadStreamException and leave the key as it was.
  void Load(ZrSerialization::ReadBlockStream& stream);

  ICLYRPromptAnswers* GetObject() const { return object_.Get(); }
  const ZrBase::SmartPtrI<RCReadBlockStream>& GetBlob() const { return blob_; }
  bool IsEmpty() const { return !object_ && !blob_; }

 private:
  friend struct CLYRReportCacheL2MapKeyLess;

  void Clear();
  void SetObject(ZrCOM::ComPtr<ICLYRPromptAnswers> object);

  ZrCOM::ComPtr<ICLYRPromptAnswers> object_;
  // The object's comparison interface, asked for once when the object is set
  // (null when it refuses).
  ZrCOM::ComPtr<ICLYRPromptAnswersComparison> comparison_;
  ZrBase::SmartPtrI<RCReadBlockStream> blob_;
};

// The order of level-2 keys (a strict weak order): keys without object first,
// ordered by their blobs (none first, then by total length, buffer count,
// each buffer's length and its bytes); then keys whose objects compare
// themselves, by that comparison (a failed comparison falls back to the
// blobs); then keys whose objects refuse the comparison, by their blobs.
struct CLYRReportCacheL2MapKeyLess {
  bool operator()(const CLYRReportCacheL2MapKey& a, const CLYRReportCacheL2MapKey& b) const;
};
