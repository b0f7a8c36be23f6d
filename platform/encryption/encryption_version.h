// ZrEncryptor::EncryptionVersion: the key type a writer passes for a file,
// as the cube manager chooses it from its settings. -3 is plain, 2 whole-
// stream encryption through the key manager; every other value asks for a
// partly encrypted stream and is recorded in that stream's header.
#pragma once

#include <cstdint>

namespace ZrEncryptor {

enum EncryptionVersion : int32_t {
  kEncryptionPlain = -3,
  kEncryptionPartialNoKey = -2,
  kEncryptionPartial = 1,
  kEncryptionKeyManager = 2,
};

}  // namespace ZrEncryptor
