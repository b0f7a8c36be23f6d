// A 256-bit key held in memory only. It is wiped when the object goes and is
// never copied, printed or logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ZrEncryptor {

class SecretKey {
 public:
  static constexpr size_t kSize = 32;

  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  // Fills the key from the system's random generator; false when it fails.
  [[nodiscard]] bool Randomize();
  uint8_t* MutableBytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }

 private:
  std::array<uint8_t, kSize> bytes_{};
};

// Random bytes from the system's generator; false when it fails.
[[nodiscard]] bool RandomBytes(uint8_t* out, size_t size);

}  // namespace ZrEncryptor
