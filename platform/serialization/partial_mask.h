// The mask of a partly encrypted block stream. The body is XOR-ed with an
// AES-256-CTR key stream whose key (derived from the caller's key, the key
// type and a random nonce) is stored in the stream's header, so any reader
// can remove it without being told the caller's key: this hides the content
// from a casual look, it does not protect it. Confidentiality needs the key
// manager's whole-stream encryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/serialization/stream_format.h"

namespace ZrSerialization {

class PartialMask {
 public:
  // The header fields of a new masked stream: a random nonce and the mask
  // key derived from (key type, key, nonce). Throws WriteStreamException when
  // no random bytes can be had.
  static void MakeHeaderFields(int32_t keyType, std::string_view key, uint8_t* nonce, uint8_t* maskKey);

  // Starts the key stream at body offset 0.
  PartialMask(const uint8_t* nonce, const uint8_t* maskKey);
  PartialMask(const PartialMask&) = delete;
  PartialMask& operator=(const PartialMask&) = delete;
  ~PartialMask();

  // XORs the next `size` bytes of the key stream into `data`.
  void Apply(uint8_t* data, size_t size);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace ZrSerialization
