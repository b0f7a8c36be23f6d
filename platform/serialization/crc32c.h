// CRC-32C (Castagnoli), the checksum that ends every block stream. Uses the
// processor's CRC instruction where there is one, a sliced table otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZrSerialization {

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
