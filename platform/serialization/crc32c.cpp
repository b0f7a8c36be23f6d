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
// same time. A 16-byte lane A that stands D bits before the bytes it is
// folded onto is replaced by A.low * (x^(D+31) mod P) xor A.high *
// (x^(D-33) mod P) (bit-reflected, as the instruction counts), which keeps
// the checksum; the last lane's checksum from a zero register is the CRC
// instruction's.
constexpr uint64_t ReflectedPower(int exponent) {
  uint32_t value = 0x80000000u;  // x^0
  for (int i = 0; i < exponent; ++i) value = (value >> 1) ^ ((value & 1u) != 0 ? kPolynomial : 0u);
  return value;
}

struct FoldConstants {
  uint64_t low;
  uint64_t high;
};
constexpr FoldConstants FoldBy(int bits) { return {ReflectedPower(bits + 31), ReflectedPower(bits - 33)}; }
constexpr FoldConstants kFold128 = FoldBy(128);
constexpr FoldConstants kFold256 = FoldBy(256);
constexpr FoldConstants kFold384 = FoldBy(384);
constexpr FoldConstants kFold512 = FoldBy(512);

__attribute__((target("pclmul,sse4.2"))) __m128i Fold128(__m128i lane, FoldConstants by) {
  const __m128i constants = _mm_set_epi64x(static_cast<int64_t>(by.high), static_cast<int64_t>(by.low));
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

__attribute__((target("pclmul,sse4.2"))) uint64_t LaneChecksum(__m128i lane) {
  return _mm_crc32_u64(_mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(lane))),
                       static_cast<uint64_t>(_mm_extract_epi64(lane, 1)));
}

// Three runs `run` bytes apart, checksummed 16 bytes at a time side by side.
struct ThreeLanes {
  uint64_t first;
  uint64_t second;
  uint64_t third;
};

__attribute__((target("sse4.2"))) inline void Step16(ThreeLanes& lanes, const uint8_t* p, size_t run) {
  lanes.first = Word(Word(lanes.first, p), p + 8);
  lanes.second = Word(Word(lanes.second, p + run), p + run + 8);
  lanes.third = Word(Word(lanes.third, p + 2 * run), p + 2 * run + 8);
}

// The checksum of `before` followed by the three runs.
uint64_t JoinThree(const ShiftTables& shift, uint64_t before, const ThreeLanes& lanes) {
  before = Shift(shift, static_cast<uint32_t>(before)) ^ lanes.first;
  before = Shift(shift, static_cast<uint32_t>(before)) ^ lanes.second;
  return Shift(shift, static_cast<uint32_t>(before)) ^ lanes.third;
}

__attribute__((target("pclmul,sse4.2"))) uint64_t FourRuns(uint64_t state, const uint8_t* p, const ShiftTables& shift) {
  constexpr size_t run = kLongRun;
  const uint8_t* fourthRun = p + 3 * run;
  __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fourthRun));
  ThreeLanes lanes{state, 0, 0};
  for (size_t i = 0; i < run; i += 16) {
    Step16(lanes, p + i, run);
    if (i + 16 < run) {
      lane = _mm_xor_si128(Fold128(lane, kFold128),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(fourthRun + i + 16)));
    }
  }
  // The first run's checksum is the one the three start from.
  const ThreeLanes last{lanes.second, lanes.third, LaneChecksum(lane)};
  return JoinThree(shift, lanes.first, last);
}

// Where 256-bit carry-less multiplication is there, that unit takes a larger
// share: a region four runs long goes first, folded 64 bytes at a time in
// two 256-bit registers (four 16-byte lanes, each folded by 512 bits), while
// the CRC instruction checksums the three runs after it. The stream's state
// enters the region xored into its first bytes; the four lanes are folded
// into one at the end and finished with the CRC instruction; the runs are
// joined after the region as before. Blocks of 56 KiB take most of the
// bytes, blocks of 14 KiB most of what is left.
constexpr size_t kMidRun = 2048;

// Two 16-byte lanes folded by `by` onto the 32 bytes at `onto`.
__attribute__((target("avx2,vpclmulqdq"))) inline __m256i Fold256Onto(__m256i lanes, __m256i by, const uint8_t* onto) {
  const __m256i folded =
      _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, by, 0x00), _mm256_clmulepi64_epi128(lanes, by, 0x11));
  return _mm256_xor_si256(folded, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(onto)));
}

template <size_t run>
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.2"))) uint64_t RegionAndThreeRuns(uint64_t state, const uint8_t* p,
                                                                                    const ShiftTables& shift) {
  constexpr size_t kFoldedRegion = 4 * run;
  const __m256i step = _mm256_set_epi64x(static_cast<int64_t>(kFold512.high), static_cast<int64_t>(kFold512.low),
                                         static_cast<int64_t>(kFold512.high), static_cast<int64_t>(kFold512.low));
  const uint8_t* region = p;
  const uint8_t* runs = p + kFoldedRegion;
  __m256i front = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(region));
  front = _mm256_xor_si256(front, _mm256_set_epi64x(0, 0, 0, static_cast<int64_t>(static_cast<uint32_t>(state))));
  __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(region + 32));
  ThreeLanes lanes{0, 0, 0};
  for (size_t i = 0; i < run; i += 16) {
    Step16(lanes, runs + i, run);
    if (i + 16 < run) {
      const uint8_t* next = region + 4 * (i + 16);
      front = Fold256Onto(front, step, next);
      back = Fold256Onto(back, step, next + 32);
    }
  }
  // The four lanes, 16 bytes apart, folded onto the last.
  __m128i lane = _mm256_extracti128_si256(back, 1);
  lane = _mm_xor_si128(lane, Fold128(_mm256_castsi256_si128(back), kFold128));
  lane = _mm_xor_si128(lane, Fold128(_mm256_extracti128_si256(front, 1), kFold256));
  lane = _mm_xor_si128(lane, Fold128(_mm256_castsi256_si128(front), kFold384));
  return JoinThree(shift, LaneChecksum(lane), lanes);
}

bool HasCarryLessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul");
  return has;
}

bool HasWideCarryLessMultiply() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  return has;
}

__attribute__((target("sse4.2"))) uint32_t UpdateHardware(uint32_t crc, const uint8_t* p, size_t size,
                                                           Crc32cPath path) {
  static const ShiftTables kShiftLong = MakeShiftTables(kLongRun);
  static const ShiftTables kShiftShort = MakeShiftTables(kShortRun);
  uint64_t state = crc;
  if (path >= Crc32cPath::kWideCarryLess) {
    static const ShiftTables kShiftMid = MakeShiftTables(kMidRun);
    for (; size >= 7 * kLongRun; p += 7 * kLongRun, size -= 7 * kLongRun) {
      state = RegionAndThreeRuns<kLongRun>(state, p, kShiftLong);
    }
    for (; size >= 7 * kMidRun; p += 7 * kMidRun, size -= 7 * kMidRun) {
      state = RegionAndThreeRuns<kMidRun>(state, p, kShiftMid);
    }
  }
  if (path >= Crc32cPath::kCarryLess) {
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
  // Static, so the processor is asked once.
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

Crc32cPath FastestCrc32cPath() {
#if defined(__x86_64__)
  if (!HasHardwareCrc()) return Crc32cPath::kTables;
  if (!HasCarryLessMultiply()) return Crc32cPath::kCrcInstruction;
  return HasWideCarryLessMultiply() ? Crc32cPath::kWideCarryLess : Crc32cPath::kCarryLess;
#else
  return Crc32cPath::kTables;
#endif
}

uint32_t UpdateCrc32cBy(Crc32cPath path, uint32_t state, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (path > FastestCrc32cPath()) path = FastestCrc32cPath();
#if defined(__x86_64__)
  if (path >= Crc32cPath::kCrcInstruction) return UpdateHardware(state, p, size, path);
#endif
  return UpdateSoftware(state, p, size);
}

void Crc32c::Update(const void* data, size_t size) {
  static const Crc32cPath fastest = FastestCrc32cPath();
  state_ = UpdateCrc32cBy(fastest, state_, data, size);
}

}  // namespace ZrSerialization
