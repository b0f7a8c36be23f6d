// The master index files of the manager's two tables, "CubePool0.idx" and
// "CubeLKUP0.idx" in the project folder. One block stream each:
//
//   narrow string "1.0"        format version
//   UInt32                     the table's bucket count (the number of bucket files)
//   pool only, optional:
//     block 3000 { UInt32 n, n GUIDs }   the cubes in memory at backup time,
//                                        least recently used first
//
// The stream is plain, partly encrypted with the manager's key, or sealed
// whole through the key manager, like the bucket files (bucket_index_file.h),
// and it is replaced the same way: temporary file, sync, rename.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"

namespace ZrSerialization {
class ReadBlockStream;
class WriteBlockStream;
}  // namespace ZrSerialization

namespace MasterIndexFile {

inline constexpr std::string_view kVersion = "1.0";
inline constexpr uint16_t kLoadedCubesBlockId = 3000;
// More buckets than a table can have: the count is damage.
inline constexpr uint32_t kMaxBucketCount = 1u << 20;

// prefix + "0" + ".idx".
std::u16string FileName(std::u16string_view prefix);

// The master file's stream, without memory contract: plain for key type -3
// and 2 (2 is sealed afterwards), partly encrypted with `key` otherwise. With
// `ids` the loaded-cubes block is written. Throws WriteStreamException.
std::unique_ptr<ZrSerialization::WriteBlockStream> Write(int32_t keyType, const char* key, uint32_t bucketCount,
                                                         const std::vector<GUID>* ids);

struct Content {
  std::string version;  // the version text read, also when it is not kVersion
  uint32_t bucketCount = 0;
  std::vector<GUID> ids;  // the loaded-cubes block, in file order
};

enum class ReadOutcome {
  kRead,
  kWrongVersion,    // a version text other than "1.0"
  kWrongBlock,      // the pool file's block is not the loaded-cubes block
  kTooManyBuckets,  // a bucket count above kMaxBucketCount
};

// Reads a master file's stream. The pool file's optional block is read only
// when `pool` is set; whatever follows the bucket count of a look-up file is
// left unread. Damage throws ReadStreamException; `content` is then partly
// filled and must not be used.
ReadOutcome Read(ZrSerialization::ReadBlockStream& stream, bool pool, Content& content);

}  // namespace MasterIndexFile
