// Fuzzes the bucket index file reader: one file's bytes go through the
// table's restore of a file, into a look-up table or a pool table.
//
// The first byte picks the table (bit 0: pool, else look-up) and the form of
// the rest (bit 1: the file's bytes as they are, which the checksum stops
// almost entirely at the door; else a program of writes that builds a
// well-formed stream, so that the record readers meet every arrangement of
// items and blocks):
//
//   0 id:u8   begin block 1, 2, 2000 or id    5         "OBJ_START"
//   1         end block                       6         "OBJ_END"
//   2 v:i32   Int32                           7 n:u8    buffer: n bytes, or
//   3 v:u8    UInt32                                    (n odd) a block stream
//   4 v:16B   GUID                            8 n:u8    user record, n pairs
//
// Whatever the look-up reader accepts must be written again and read back
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CubeServer/manager/tables/cube_lookup_item.h"
#include "CubeServer/manager/tables/pool_entry.h"
#include "CubeServer/manager/tables/rc_hash_table.h"
#include "platform/log/log_config.h"
#include "platform/serialization/stream_factory.h"

namespace {

using PoolTable = RCHashTable<CubeInfo, GUID, LYRIDHashFunction, ZrSynch::LockCategory::kPoolBucket>;
using LookupTable = RCHashTable<CubeLKUPItem, CubeLKUPKey, CubeLKUPHashFun, ZrSynch::LockCategory::kLookupBucket>;

class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  ZrDataType::Binary Run() {
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
    size_t depth = 0;
    while (at_ < size_) {
      switch (Byte() % 9) {
        case 0: {
          static constexpr uint16_t kIds[] = {1, 2, 2000};
          const uint8_t id = Byte();
          stream->BeginBlock(id % 4 < 3 ? kIds[id % 4] : id);
          ++depth;
          break;
        }
        case 1:
          if (depth > 0) {
            stream->EndBlock();
            --depth;
          }
          break;
        case 2: {
          int32_t value = 0;
          Bytes(&value, sizeof value);
          stream->WriteInt32(value);
          break;
        }
        case 3:
          stream->WriteUInt32(Byte());
          break;
        case 4: {
          GUID value{};
          Bytes(&value, sizeof value);
          stream->WriteGUID(value);
          break;
        }
        case 5:
          stream->WriteString("OBJ_START");
          break;
        case 6:
          stream->WriteString("OBJ_END");
          break;
        case 7:
          WriteBuffer(*stream, Byte());
          break;
        default:
          WriteUser(*stream, Byte() % 4);
      }
    }
    return stream->TakeContent();
  }

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  void Bytes(void* to, size_t count) {
    auto* bytes = static_cast<uint8_t*>(to);
    for (size_t i = 0; i < count; ++i) bytes[i] = Byte();
  }

  void WriteBuffer(ZrSerialization::WriteBlockStream& stream, uint8_t n) {
    if (n % 2 == 0) {
      std::vector<uint8_t> bytes(n / 2);
      Bytes(bytes.data(), bytes.size());
      stream.WriteBinary(bytes.data(), bytes.size());
      return;
    }
    // Serialized prompt answers: a small block stream of its own.
    auto inner = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
    for (uint8_t i = 0; i < n / 2 % 8; ++i) inner->WriteInt32(Byte());
    const ZrDataType::Binary bytes = inner->TakeContent();
    stream.WriteBinary(bytes);
  }

  void WriteUser(ZrSerialization::WriteBlockStream& stream, uint8_t pairs) {
    ZrCOMShared::DBConnectionPairSet set;
    for (uint8_t i = 0; i < pairs; ++i) {
      GUID connection{};
      GUID login{};
      Bytes(&connection, sizeof connection);
      Bytes(&login, sizeof login);
      set.insert({connection, login});
    }
    ZrCOMShared::CacheUserStruct user;
    user.set_DBConnectionID(std::move(set));
    user.SaveObj(stream);
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

ZrDataType::Binary Record(const CubeLKUPItem& item) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  item.Save(*stream);
  return stream->TakeContent();
}

// Every item read writes a record that reads back to the same record.
void CheckRewrite(LookupTable& table) {
  for (uint32_t bucket = 0; bucket < table.GetBucketCount(); ++bucket) {
    table.LockBucket(bucket).ForEach([](const GUID& key, CubeLKUPItem& item) {
      if (std::memcmp(&key, &item.GetKey(), sizeof key) != 0) std::abort();
      const ZrDataType::Binary first = Record(item);
      CubeLKUPItem copy;
      auto stream = ZrSerialization::ConvertBinary2ReadBlockStream(ZrDataType::Binary(first));
      if (copy.Load(*stream) != 0) std::abort();
      const ZrDataType::Binary second = Record(copy);
      if (first.GetSize() != second.GetSize() ||
          std::memcmp(first.GetData(), second.GetData(), first.GetSize()) != 0) {
        std::abort();
      }
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZrLog::Configure("*:Off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ZrDataType::Binary bytes;
  if (mode & 2) {
    bytes = ZrDataType::Binary(size - 1);
    if (size > 1) std::memcpy(bytes.GetData(), data + 1, size - 1);
  } else {
    bytes = Program(data + 1, size - 1).Run();
  }
  bool rewriteAll = false;
  if (mode & 1) {
    auto pool = MakeCounted<PoolTable>(1 << 2, 2, nullptr);
    pool->RestoreFileContent(1, std::move(bytes), u"fuzz", rewriteAll);
  } else {
    auto lookup = MakeCounted<LookupTable>(1 << 2, 2, nullptr);
    lookup->RestoreFileContent(1, std::move(bytes), u"fuzz", rewriteAll);
    CheckRewrite(*lookup);
  }
  return 0;
}
