// Turns fuzz input into a well-formed block stream, so that a record reader
// meets every arrangement of items and blocks instead of stopping at the
// stream's checksum. Each step is one opcode byte (taken modulo 7) and its
// operands:
//
//   0 id:u16  begin block        4 v:f64     DateTime
//   1         end block          5 n:u8 n*u16 wide text
//   2 v:i32   Int32              6 v:u8      Bool
//   3 v:16B   GUID
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/com/guid.h"
#include "platform/datatype/date_time.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/write_block_stream.h"

class StreamProgram {
 public:
  StreamProgram(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::unique_ptr<ZrSerialization::ReadBlockStream> Run() {
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
    size_t depth = 0;
    while (at_ < size_) {
      switch (Byte() % 7) {
        case 0:
          stream->BeginBlock(static_cast<uint16_t>(Byte() | (Byte() << 8)));
          ++depth;
          break;
        case 1:
          if (depth > 0) {
            stream->EndBlock();
            --depth;
          }
          break;
        case 2:
          stream->WriteInt32(static_cast<int32_t>(Take<uint32_t>()));
          break;
        case 3:
          stream->WriteGUID(Take<GUID>());
          break;
        case 4:
          stream->WriteDateTime(ZrDataType::DateTime(Take<double>()));
          break;
        case 5: {
          std::u16string text(Byte(), u'\0');
          for (char16_t& unit : text) unit = static_cast<char16_t>(Byte() | (Byte() << 8));
          stream->WriteWideString(text);
          break;
        }
        default:
          stream->WriteBool(Byte() != 0);
          break;
      }
    }
    return ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  }

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <class T>
  T Take() {
    uint8_t bytes[sizeof(T)] = {};
    for (uint8_t& byte : bytes) byte = Byte();
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
