// Fuzzes the master index file reader. The first byte picks the file (bit 0:
// pool, else look-up) and the form of the rest (bit 1: the file's bytes as
// they are; else a program of writes that builds a well-formed stream, so
// that the reader meets every arrangement of items and blocks):
//
//   0 v:u8   narrow string: "1.0", or v copies of 'x'   3 id:u8  begin block 3000 or id
//   1 v:u8   UInt32 v, or (v odd) a large count         4        end block
//   2 v:16B  GUID                                       5 v:u8   Int64
//
// Whatever the reader accepts is written again and must read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CubeServer/manager/tables/master_index_file.h"
#include "platform/base/message.h"
#include "platform/datatype/binary.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/write_block_stream.h"

namespace {

class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  ZrDataType::Binary Run() {
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(std::shared_ptr<ZrBase::MemoryContract>());
    size_t depth = 0;
    while (at_ < size_) {
      switch (Byte() % 6) {
        case 0: {
          const uint8_t length = Byte();
          stream->WriteString(length == 0 ? std::string("1.0") : std::string(length % 8, 'x'));
          break;
        }
        case 1: {
          const uint8_t value = Byte();
          stream->WriteUInt32((value & 1) != 0 ? 0xFFFFFF00u | value : value);
          break;
        }
        case 2: {
          GUID value{};
          for (size_t i = 0; i < sizeof value; ++i) reinterpret_cast<uint8_t*>(&value)[i] = Byte();
          stream->WriteGUID(value);
          break;
        }
        case 3: {
          const uint8_t id = Byte();
          stream->BeginBlock(id % 2 == 0 ? MasterIndexFile::kLoadedCubesBlockId : id);
          ++depth;
          break;
        }
        case 4:
          if (depth > 0) {
            stream->EndBlock();
            --depth;
          }
          break;
        default:
          stream->WriteInt64(static_cast<int8_t>(Byte()));
          break;
      }
    }
    while (depth-- > 0) stream->EndBlock();
    return stream->TakeContent();
  }

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

bool ReadMaster(ZrDataType::Binary&& bytes, bool pool, MasterIndexFile::Content& content) {
  try {
    auto stream = ZrSerialization::ConvertBinary2ReadBlockStream(std::move(bytes));
    return MasterIndexFile::Read(*stream, pool, content) == MasterIndexFile::ReadOutcome::kRead;
  } catch (const ZrBase::Message&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool pool = (data[0] & 1) != 0;
  ZrDataType::Binary bytes;
  if ((data[0] & 2) != 0) {
    bytes = ZrDataType::Binary(size - 1);
    if (size > 1) std::memcpy(bytes.GetData(), data + 1, size - 1);
  } else {
    bytes = Program(data + 1, size - 1).Run();
  }
  MasterIndexFile::Content content;
  if (!ReadMaster(std::move(bytes), pool, content)) return 0;

  auto rewritten = MasterIndexFile::Write(-3, nullptr, content.bucketCount, pool ? &content.ids : nullptr);
  MasterIndexFile::Content again;
  if (!ReadMaster(rewritten->TakeContent(), pool, again) || again.bucketCount != content.bucketCount ||
      again.ids != content.ids) {
    std::abort();
  }
  return 0;
}
