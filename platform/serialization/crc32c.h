// CRC-32C (Castagnoli), the checksum that ends every block stream. Uses the
// processor's CRC instruction where there is one, a sliced table otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZrSerialization {

// The ways this processor can compute the checksum, slowest first; each
// gives the same value.
enum class Crc32cPath { kTables, kCrcInstruction, kCarryLess, kWideCarryLess };

// The fastest path this processor has.
Crc32cPath FastestCrc32cPath();

// Adds `size` bytes to a running state by `path` (or the fastest the
// processor has, if it lacks `path`); Crc32c::Update takes the fastest.
uint32_t UpdateCrc32cBy(Crc32cPath path, uint32_t state, const void* data, size_t size);

class Crc32c {
 public:
  void Update(const void* data, size_t size);
  uint32_t Value() const { return ~state_; }

  static uint32_t Compute(const void* data, size_t size) {
    Crc32c crc;
    crc.Update(data, size);
    return crc.Value();
  }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace ZrSerialization
