// The bucket index files of the manager's tables: one block stream per
// non-empty bucket, named prefix + decimal number + ".idx" (bucket 0 goes to
// file 1). These are the parts of the format that do not depend on the item
// type: naming, the stream a bucket is written into, sealing it, replacing a
// file, and reading one back. The records themselves are written and read by
// RCHashTable (rc_hash_table.h).
//
// A file is replaced through a temporary file beside it ("<name>.tmp"), synced
// and renamed over the old one while the old file's exclusive lock is held, so
// a crash leaves the old or the new file, never a torn one, and readers that
// wait for the shared lock see one of the two whole. A file that does not
// exist yet has nothing to lock: its first version is written under a
// temporary name of its own ("<name>.<unique>.tmp") and renamed into place,
// so the name never holds an empty or partial file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/types.h"
#include "platform/datatype/binary.h"
#include "platform/serialization/binary_collection.h"

namespace KeyManager {
class KeyManager;
}
namespace ZrBase {
class Message;
}
namespace ZrSerialization {
class WriteBlockStream;
class ReadBlockStream;
}  // namespace ZrSerialization

namespace BucketIndexFile {

// The memory contract every bucket file is written and read under.
inline constexpr char16_t kContractName[] = u"cache - hashtable";
// Block id of one item, and the markers around its record.
inline constexpr uint16_t kItemBlockId = 1;
inline constexpr char kObjectStart[] = "OBJ_START";
inline constexpr char kObjectEnd[] = "OBJ_END";

// prefix + decimal number + ".idx".
std::u16string FileName(std::u16string_view prefix, uint32_t number);

// A memory write stream for one bucket under a new "cache - hashtable"
// contract: plain for key type -3 and 2 (2 is sealed afterwards), partly
// encrypted with `key` (may be null) for any other key type.
std::unique_ptr<ZrSerialization::WriteBlockStream> CreateWriter(int32_t keyType, const char* key);

// Finishes the written stream into the file's content; key type 2 encrypts it
// whole through the key manager. A failed encryption returns its code (and
// says why in `error`, may be null); the content is then empty.
HRESULT FinishContent(KeyManager::KeyManager* keyManager, int32_t keyType,
                      std::unique_ptr<ZrSerialization::WriteBlockStream> stream,
                      ZrSerialization::BinaryCollection& content, ZrBase::Message* error);

enum class WriteOutcome { kWritten, kNotLocked };

// Replaces the file at `path` with `content` (see above). kNotLocked when the
// file's exclusive lock is held elsewhere (tried once; nothing written).
// Throws ZrBase::Message when a file cannot be created, written, synced or
// renamed; the old file is then as it was.
WriteOutcome Replace(const std::u16string& path, const ZrSerialization::BinaryCollection& content);

enum class ReadOutcome {
  kRead,       // `bytes` holds the whole file
  kEmpty,      // the file has no bytes
  kNotLocked,  // the shared lock was not had within the time-out
  kRefused,    // the memory contract refused the file's size
};

// Reads the whole file at `path` under its shared lock, waited for up to
// `lockTimeoutMs`, after reserving its size under a "cache - hashtable"
// contract. Throws ZrBase::Message when it cannot be opened or read.
ReadOutcome ReadWhole(const std::u16string& path, uint32_t lockTimeoutMs, ZrDataType::Binary& bytes);

// Opens a file's bytes as a block stream. Bytes encrypted whole are
// decrypted with the key manager (null: E_POINTER); a failure returns its
// code with the reason in `error` (may be null). Other bytes (plain or partly
// encrypted) are opened as they are; damage then raises ReadStreamException.
HRESULT OpenContent(KeyManager::KeyManager* keyManager, ZrDataType::Binary&& bytes,
                    std::unique_ptr<ZrSerialization::ReadBlockStream>& stream, ZrBase::Message* error);

}  // namespace BucketIndexFile
