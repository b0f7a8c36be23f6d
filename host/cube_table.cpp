/*
 * Generates cube rows from a seed, turns them into bytes and back, and keeps a process-wide sum of
 * the time spent on such work. Encode and Decode must walk the same fields in the same order,
 * because the bytes carry no field names, just a header and packed rows. Put and Take do the
 * copying without bounds checks, so both callers settle the sizes first.
 */
#include "host/cube_table.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace CubeHost {
namespace {

// Stored low byte first, the number puts the letters C, U, B, T at the start of the data.
constexpr uint32_t kMagic = 0x54425543;  // "CUBT"
constexpr uint32_t kVersion = 1;

static_assert(std::endian::native == std::endian::little, "the encoding is little-endian");

// Advances the caller's state by a fixed step and mixes a copy of it; unsigned overflow wraps, so
// the sequence is the same everywhere.
uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

template <class T>
void Put(std::vector<uint8_t>& out, size_t& at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
  at += sizeof value;
}

template <class T>
T Take(const uint8_t*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

// Spans may end on several threads. Relaxed order is enough, since the sum guards no other data.
std::atomic<uint64_t> tableWorkNanoseconds{0};

}  // namespace

uint64_t TableWorkClock::Nanoseconds() { return tableWorkNanoseconds.load(std::memory_order_relaxed); }

TableWorkClock::Span::~Span() {
  const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
  tableWorkNanoseconds.fetch_add(static_cast<uint64_t>(spent.count()), std::memory_order_relaxed);
}

CubeTable CubeTable::Generate(uint64_t seed, uint64_t rowCount) {
  CubeTable table;
  table.rows_.reserve(rowCount);
  uint64_t state = seed;
  for (uint64_t i = 0; i < rowCount; ++i) {
    // Two draws per row, in this order: swapping them or adding a third changes the rows a seed
    // gives.
    const uint64_t a = SplitMix64(state);
    const uint64_t b = SplitMix64(state);
    CubeRow row;
    row.key = static_cast<int32_t>(i);
    row.dimension = static_cast<int32_t>(a % 1000);
    row.measure = static_cast<int64_t>(a >> 16);
    // 53 random bits as a fraction, scaled: an exact double.
    row.value = static_cast<double>(b >> 11) / 9007199254740992.0 * 1000.0;
    table.rows_.push_back(row);
  }
  return table;
}

std::vector<uint8_t> CubeTable::Encode() const {
  // The full size is set up front because Put never grows the buffer: 3 rows need 20 + 3 * 24 = 92
  // bytes.
  std::vector<uint8_t> out(kHeaderBytes + rows_.size() * kRowBytes);
  size_t at = 0;
  Put(out, at, kMagic);
  Put(out, at, kVersion);
  Put(out, at, static_cast<uint64_t>(rows_.size()));
  Put(out, at, kColumnCount);
  for (const CubeRow& row : rows_) {
    Put(out, at, row.key);
    Put(out, at, row.dimension);
    Put(out, at, row.measure);
    Put(out, at, row.value);
  }
  return out;
}

bool CubeTable::Decode(std::span<const uint8_t> bytes, CubeTable& table, std::string& error) {
  if (bytes.size() < kHeaderBytes) {
    error = "cube data: " + std::to_string(bytes.size()) + " bytes are too few for the table header";
    return false;
  }
  const uint8_t* at = bytes.data();
  const auto magic = Take<uint32_t>(at);
  const auto version = Take<uint32_t>(at);
  const auto rowCount = Take<uint64_t>(at);
  const auto columns = Take<uint32_t>(at);
  if (magic != kMagic || version != kVersion || columns != kColumnCount) {
    error = "cube data: not a table of this format";
    return false;
  }
  const uint64_t body = bytes.size() - kHeaderBytes;
  // Dividing the real byte count, rather than multiplying the claimed row count, cannot overflow.
  // For 92 bytes the body is 72, which is 3 whole rows; a header claiming any other count is
  // rejected before the resize.
  if (body % kRowBytes != 0 || body / kRowBytes != rowCount) {
    error = "cube data: the row count " + std::to_string(rowCount) + " does not match the " + std::to_string(body) +
            " bytes of rows";
    return false;
  }
  CubeTable decoded;
  decoded.rows_.resize(rowCount);
  for (CubeRow& row : decoded.rows_) {
    row.key = Take<int32_t>(at);
    row.dimension = Take<int32_t>(at);
    row.measure = Take<int64_t>(at);
    row.value = Take<double>(at);
  }
  table = std::move(decoded);
  return true;
}

}  // namespace CubeHost
