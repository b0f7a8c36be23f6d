// The stream checksum against a bit-by-bit CRC-32C, over lengths around the
// sizes where the fast path changes how it walks the bytes, whole and in
// pieces.
#include "platform/serialization/crc32c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using ZrSerialization::Crc32c;

uint32_t BitByBit(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0x82F63B78u : 0u);
  }
  return ~crc;
}

TEST(Crc32c, MatchesTheBitwiseChecksumAtEveryRunBoundary) {
  EXPECT_EQ(Crc32c::Compute("123456789", 9), 0xE3069283u);
  // Where the processor multiplies 256 bits without carries, steps of 56 KiB
  // and 14 KiB (a folded region, then three runs) take most of the bytes;
  // elsewhere steps of 32 KiB and 24 KiB; then 768 bytes, 8 bytes, bytes.
  constexpr size_t kWide = 7 * 8192;
  constexpr size_t kMid = 7 * 2048;
  std::vector<uint8_t> bytes(2 * kWide + 4 * 8192 + 3 * 8192 + 3 * 256 * 3 + 64);
  std::mt19937 random(7);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  for (const size_t size : {size_t{0}, size_t{7}, size_t{767}, size_t{768}, size_t{769}, size_t{24575}, size_t{24576},
                            size_t{24583}, size_t{32767}, size_t{32768}, size_t{32769}, size_t{65536 + 24576 + 5},
                            size_t{49152 + 768 + 9}, kMid - 1, kMid, kWide - 1, kWide,
                            kWide + 32768 + 24576 + 768 + 7, 2 * kWide + kMid + 769, bytes.size() - 1}) {
    for (const size_t offset : {size_t{0}, size_t{3}}) {
      const size_t length = std::min(size, bytes.size() - offset);
      const uint32_t expected = BitByBit(bytes.data() + offset, length);
      EXPECT_EQ(Crc32c::Compute(bytes.data() + offset, length), expected) << size << " at " << offset;
      Crc32c pieces;
      const size_t cut = length / 3;
      pieces.Update(bytes.data() + offset, cut);
      pieces.Update(bytes.data() + offset + cut, length - cut);
      EXPECT_EQ(pieces.Value(), expected) << size << " in pieces at " << offset;
      // Every slower path this processor has gives the same checksum.
      for (int path = 0; path <= static_cast<int>(ZrSerialization::FastestCrc32cPath()); ++path) {
        const uint32_t state = ZrSerialization::UpdateCrc32cBy(static_cast<ZrSerialization::Crc32cPath>(path),
                                                               0xFFFFFFFFu, bytes.data() + offset, length);
        EXPECT_EQ(~state, expected) << size << " at " << offset << " by path " << path;
      }
    }
  }
}

}  // namespace
