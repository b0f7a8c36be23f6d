/*
 * Builds and parses the small stream that records a table's bucket count and, for the pool, the
 * ids of its loaded cubes. Write and Read must keep the same field order, since the bucket count
 * and the ids carry no tags of their own. Write only returns the stream; sealing and storing it
 * are left to the caller.
 */
#include "CubeServer/manager/tables/master_index_file.h"

#include "platform/contract/memory_contract.h"
#include "platform/encryption/encryption_version.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/write_block_stream.h"

namespace MasterIndexFile {

namespace {

// Master files are small and written without a memory contract.
std::shared_ptr<ZrBase::MemoryContract> NoContract() { return {}; }

}  // namespace

// "CubePool" gives "CubePool0.idx"; bucket files are numbered from 1, so the names never collide.
std::u16string FileName(std::u16string_view prefix) { return std::u16string(prefix) + u"0.idx"; }

std::unique_ptr<ZrSerialization::WriteBlockStream> Write(int32_t keyType, const char* key, uint32_t bucketCount,
                                                         const std::vector<GUID>* ids) {
  std::unique_ptr<ZrSerialization::WriteBlockStream> stream;
  if (keyType == ZrEncryptor::kEncryptionPlain || keyType == ZrEncryptor::kEncryptionKeyManager) {
    stream = ZrSerialization::CreateSafeWriteBlockStream(NoContract(), ZrSerialization::kStreamFormat);
  } else {
    stream = ZrSerialization::CreatePartialEncryptedSafeWriteBlockStream(
        NoContract(), ZrSerialization::kStreamFormat, static_cast<ZrEncryptor::EncryptionVersion>(keyType),
        key != nullptr ? key : "");
  }
  stream->WriteString(kVersion);
  stream->WriteUInt32(bucketCount);
  // A null `ids` writes no block, an empty vector a block with count 0; Read returns an empty list
  // for both.
  if (ids != nullptr) {
    stream->BeginBlock(kLoadedCubesBlockId);
    stream->WriteUInt32(static_cast<uint32_t>(ids->size()));
    for (const GUID& id : *ids) stream->WriteGUID(id);
    stream->EndBlock();
  }
  return stream;
}

// Ids are appended, so `content` must come in fresh.
ReadOutcome Read(ZrSerialization::ReadBlockStream& stream, bool pool, Content& content) {
  content.version = stream.ReadString();
  if (content.version != kVersion) return ReadOutcome::kWrongVersion;
  content.bucketCount = stream.ReadUInt32();
  // 1048576 buckets still pass, 1048577 are refused.
  if (content.bucketCount > kMaxBucketCount) return ReadOutcome::kTooManyBuckets;
  if (!pool || !stream.HasMoreData()) return ReadOutcome::kRead;

  if (stream.ReadBlockHeader() != kLoadedCubesBlockId) return ReadOutcome::kWrongBlock;
  // No space is reserved from this count, so a damaged value cannot force a huge allocation up
  // front.
  const uint32_t count = stream.ReadUInt32();
  // The count is not trusted: each GUID read fails cleanly past the end.
  for (uint32_t index = 0; index < count; ++index) content.ids.push_back(stream.ReadGUID());
  stream.EndBlock();
  return ReadOutcome::kRead;
}

}  // namespace MasterIndexFile
