/*
 * Advances a CRC-32C state over bytes, eight at a time and then singly. The hardware and table
 * routes give the same state, so data may be split between Update calls at any point. The state is
 * kept uninverted; only Value inverts it.
 */
#include "platform/serialization/crc32c.h"

#include <array>
#include <cstring>

namespace ZrSerialization {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected 0x1EDC6F41

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[t][i] is the effect of byte i followed by t zero bytes, which lets eight bytes be looked
// up independently and combined by XOR.
constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? kPolynomial : 0u);
    tables[0][i] = crc;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Feeds one more zero byte to the entry of the table before.
    for (size_t t = 1; t < 8; ++t) tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
  }
  return tables;
}

constexpr Tables kTables = MakeTables();

uint32_t UpdateSoftware(uint32_t crc, const uint8_t* p, size_t size) {
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // The state merges into the first four bytes in memory, the low ones on a little-endian
    // machine. The first byte has seven more behind it, hence table 7.
    word ^= crc;
    crc = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^ kTables[5][(word >> 16) & 0xFF] ^
          kTables[4][(word >> 24) & 0xFF] ^ kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
          kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFFu];
  return crc;
}

#if defined(__x86_64__)
// The attribute permits SSE4.2 instructions in this function alone, so it may be called only after
// HasHardwareCrc says yes.
__attribute__((target("sse4.2"))) uint32_t UpdateHardware(uint32_t crc, const uint8_t* p, size_t size) {
  uint64_t state = crc;
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    state = __builtin_ia32_crc32di(state, word);
    p += 8;
    size -= 8;
  }
  uint32_t result = static_cast<uint32_t>(state);
  while (size-- > 0) result = __builtin_ia32_crc32qi(result, *p++);
  return result;
}

bool HasHardwareCrc() {
  // Static, so the processor is asked once.
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

void Crc32c::Update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (HasHardwareCrc()) {
    state_ = UpdateHardware(state_, p, size);
    return;
  }
#endif
  state_ = UpdateSoftware(state_, p, size);
}

}  // namespace ZrSerialization
