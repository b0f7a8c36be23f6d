#include "platform/serialization/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ZrSerialization {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected 0x1EDC6F41

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? kPolynomial : 0u);
    tables[0][i] = crc;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t t = 1; t < 8; ++t) tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
  }
  return tables;
}

constexpr Tables kTables = MakeTables();

uint32_t UpdateSoftware(uint32_t crc, const uint8_t* p, size_t size) {
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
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
// The CRC instruction takes three cycles but can start one every cycle, so
// three runs of the data are checksummed side by side and then joined: the
// checksum of A then B is that of A shifted over |B| zero bytes, xor that of
// B from a zero register. The shift over a fixed length is a linear map,
// kept as four tables of 256 entries.
constexpr size_t kLongRun = 8192;
constexpr size_t kShortRun = 256;

using ShiftTables = std::array<std::array<uint32_t, 256>, 4>;

uint32_t Gf2Times(const uint32_t* matrix, uint32_t vector) {
  uint32_t sum = 0;
  for (; vector != 0; vector >>= 1, ++matrix) {
    if ((vector & 1u) != 0) sum ^= *matrix;
  }
  return sum;
}

void Gf2Square(uint32_t* square, const uint32_t* matrix) {
  for (int n = 0; n < 32; ++n) square[n] = Gf2Times(matrix, matrix[n]);
}

// The tables that shift a register over `length` zero bytes (a power of two).
ShiftTables MakeShiftTables(size_t length) {
  uint32_t odd[32];
  uint32_t even[32];
  odd[0] = kPolynomial;  // one zero bit
  for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
  Gf2Square(even, odd);  // two bits
  Gf2Square(odd, even);  // four bits
  const uint32_t* op = nullptr;
  for (;;) {
    Gf2Square(even, odd);  // eight bits, then sixteen and so on
    length >>= 1;
    if (length == 0) {
      op = even;
      break;
    }
    Gf2Square(odd, even);
    length >>= 1;
    if (length == 0) {
      op = odd;
      break;
    }
  }
  ShiftTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 0; k < 4; ++k) tables[k][n] = Gf2Times(op, n << (8 * k));
  }
  return tables;
}

uint32_t Shift(const ShiftTables& tables, uint32_t crc) {
  return tables[0][crc & 0xFF] ^ tables[1][(crc >> 8) & 0xFF] ^ tables[2][(crc >> 16) & 0xFF] ^ tables[3][crc >> 24];
}

__attribute__((target("sse4.2"))) inline uint64_t Word(uint64_t state, const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return __builtin_ia32_crc32di(state, word);
}

// Three runs of `run` bytes each from `p`, joined into `state`.
__attribute__((target("sse4.2"))) uint64_t ThreeRuns(uint64_t state, const uint8_t* p, size_t run,
                                                     const ShiftTables& shift) {
  uint64_t second = 0;
  uint64_t third = 0;
  for (const uint8_t* end = p + run; p < end; p += 8) {
    state = Word(state, p);
    second = Word(second, p + run);
    third = Word(third, p + 2 * run);
  }
  state = Shift(shift, static_cast<uint32_t>(state)) ^ second;
  return Shift(shift, static_cast<uint32_t>(state)) ^ third;
}

// A fourth run beside the three: the CRC instruction leaves the unit that
// multiplies without carries idle, so a fourth run is folded there at the
// same time. A 16-byte lane A that stands 128 bits before the next 16 bytes
// is replaced by A.low * (x^159 mod P) xor A.high * (x^95 mod P)
// (bit-reflected, as the instruction counts), which keeps the checksum; the
// last lane's checksum from a zero register is the CRC instruction's.
constexpr uint64_t ReflectedPower(int exponent) {
  uint32_t value = 0x80000000u;  // x^0
  for (int i = 0; i < exponent; ++i) value = (value >> 1) ^ ((value & 1u) != 0 ? kPolynomial : 0u);
  return value;
}
constexpr uint64_t kFoldLow = ReflectedPower(128 + 31);
constexpr uint64_t kFoldHigh = ReflectedPower(128 - 33);

__attribute__((target("pclmul,sse4.2"))) uint64_t FourRuns(uint64_t state, const uint8_t* p, const ShiftTables& shift) {
  constexpr size_t run = kLongRun;
  const __m128i constants = _mm_set_epi64x(static_cast<int64_t>(kFoldHigh), static_cast<int64_t>(kFoldLow));
  const uint8_t* fourthRun = p + 3 * run;
  __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fourthRun));
  uint64_t second = 0;
  uint64_t third = 0;
  for (size_t i = 0; i < run; i += 16) {
    state = Word(Word(state, p + i), p + i + 8);
    second = Word(Word(second, p + run + i), p + run + i + 8);
    third = Word(Word(third, p + 2 * run + i), p + 2 * run + i + 8);
    if (i + 16 < run) {
      const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
      const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
      lane = _mm_xor_si128(_mm_xor_si128(low, high),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(fourthRun + i + 16)));
    }
  }
  const uint64_t fourth = _mm_crc32_u64(_mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(lane))),
                                        static_cast<uint64_t>(_mm_extract_epi64(lane, 1)));
  state = Shift(shift, static_cast<uint32_t>(state)) ^ second;
  state = Shift(shift, static_cast<uint32_t>(state)) ^ third;
  return Shift(shift, static_cast<uint32_t>(state)) ^ fourth;
}

bool HasCarryLessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul");
  return has;
}

__attribute__((target("sse4.2"))) uint32_t UpdateHardware(uint32_t crc, const uint8_t* p, size_t size) {
  static const ShiftTables kShiftLong = MakeShiftTables(kLongRun);
  static const ShiftTables kShiftShort = MakeShiftTables(kShortRun);
  uint64_t state = crc;
  if (HasCarryLessMultiply()) {
    for (; size >= 4 * kLongRun; p += 4 * kLongRun, size -= 4 * kLongRun) state = FourRuns(state, p, kShiftLong);
  }
  for (; size >= 3 * kLongRun; p += 3 * kLongRun, size -= 3 * kLongRun) state = ThreeRuns(state, p, kLongRun, kShiftLong);
  for (; size >= 3 * kShortRun; p += 3 * kShortRun, size -= 3 * kShortRun) {
    state = ThreeRuns(state, p, kShortRun, kShiftShort);
  }
  for (; size >= 8; p += 8, size -= 8) state = Word(state, p);
  uint32_t result = static_cast<uint32_t>(state);
  while (size-- > 0) result = __builtin_ia32_crc32qi(result, *p++);
  return result;
}

bool HasHardwareCrc() {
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
