// The byte layout of a block stream (internal to the library).
//
//   header   "ZRBS", uint16 format version, uint8 mode, uint8 0
//            mode 1 (partly encrypted) adds a 16-byte nonce and the 32-byte
//            mask key
//   body     items; each starts with a one-byte tag (ItemTag)
//   trailer  tag kStreamEnd, uint64 body length, uint32 CRC-32C of every byte
//            before it
//
// All numbers are little-endian. Fixed-size items follow their tag directly;
// texts and buffers carry a uint32 length first (bytes for narrow text and
// buffers, UTF-16 units for wide text). A block is kBlockBegin with its
// uint16 id, its items, then kBlockEnd with the uint64 length of what lay
// between the two, so a reader can tell the end of a block from the next tag
// and check it against the length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZrSerialization::format {

constexpr uint8_t kMagic[4] = {'Z', 'R', 'B', 'S'};
constexpr uint16_t kVersion = 1;

constexpr uint8_t kModePlain = 0;
constexpr uint8_t kModeMasked = 1;

constexpr size_t kNonceSize = 16;
constexpr size_t kMaskKeySize = 32;
constexpr size_t kPlainHeaderSize = 8;
constexpr size_t kMaskedHeaderSize = kPlainHeaderSize + kNonceSize + kMaskKeySize;
constexpr size_t kTrailerSize = 1 + 8 + 4;
constexpr size_t kBlockEndSize = 1 + 8;

enum ItemTag : uint8_t {
  kInt8 = 0x01,
  kUInt8 = 0x02,
  kInt16 = 0x03,
  kUInt16 = 0x04,
  kInt32 = 0x05,
  kUInt32 = 0x06,
  kInt64 = 0x07,
  kUInt64 = 0x08,
  kBool = 0x09,
  kDouble = 0x0A,
  kDateTime = 0x0B,
  kGuid = 0x0C,
  kNarrowText = 0x0D,
  kWideText = 0x0E,
  kBuffer = 0x0F,
  kVersionText = 0x10,
  kBlockBegin = 0x20,
  kBlockEnd = 0x21,
  kStreamEnd = 0x7F,
};

// The largest text or buffer one item holds (its length is a uint32).
constexpr uint64_t kMaxItemLength = 0xFFFFFFFFu;

// Bytes after the tag of a fixed-size item; 0 for the length-prefixed ones
// and for tags that are not items.
constexpr size_t FixedPayloadSize(uint8_t tag) {
  switch (tag) {
    case kInt8:
    case kUInt8:
    case kBool:
      return 1;
    case kInt16:
    case kUInt16:
    case kBlockBegin:
      return 2;
    case kInt32:
    case kUInt32:
      return 4;
    case kInt64:
    case kUInt64:
    case kBlockEnd:
    case kDouble:
    case kDateTime:
      return 8;
    case kGuid:
      return 16;
    default:
      return 0;
  }
}

constexpr bool IsLengthPrefixed(uint8_t tag) {
  return tag == kNarrowText || tag == kWideText || tag == kBuffer || tag == kVersionText;
}

// The name of an item kind in error texts.
const char16_t* TagName(uint8_t tag);

}  // namespace ZrSerialization::format
