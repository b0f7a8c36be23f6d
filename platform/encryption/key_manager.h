// KeyManager::KeyManager: the key manager the host hands to the module. It
// holds the 256-bit key of whole-stream encryption, read from the file named
// by the environment variable CUBESERVER_KEY_FILE. No key is built in and the
// key never leaves the object except into the cipher.
//
// It is not a COM object: its first virtual operation adds a reference, its
// second releases one; Create* give the caller the first reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/types.h"
#include "platform/encryption/secret_key.h"

namespace ZrBase {
class Message;
}
namespace ZrFileSystem {
class ReadableFile;
}
namespace ZrDataType {
class Binary;
}

namespace KeyManager {

constexpr const char* kKeyFileVariable = "CUBESERVER_KEY_FILE";

class KeyManager final {
 public:
  virtual ULONG AddRef();
  virtual ULONG Release();

  // Reads the key file named by CUBESERVER_KEY_FILE. On failure *out is null,
  // the result is negative and `error` (may be null) says why: the variable
  // is unset, the file cannot be opened, is not a regular file, can be read
  // by others than its owner (mode 0600 is required), or does not hold
  // exactly 32 bytes. E_POINTER for a null out.
  static HRESULT CreateFromEnvironment(KeyManager** out, ZrBase::Message* error);
  // The same with a native path.
  static HRESULT CreateFromKeyFile(const std::string& path, KeyManager** out, ZrBase::Message* error);

  KeyManager(const KeyManager&) = delete;
  KeyManager& operator=(const KeyManager&) = delete;

 private:
  friend struct KeyAccess;
  KeyManager() = default;
  ~KeyManager() = default;

  std::atomic<ULONG> references_{1};
  ZrEncryptor::SecretKey key_;
};

// For the stream encryption functions only.
struct KeyAccess {
  static const ZrEncryptor::SecretKey& Of(const KeyManager& manager) { return manager.key_; }
};

// True when the bytes begin with the container of whole-stream encryption
// and are long enough to hold one; plain, partly encrypted, empty and short
// input give false.
bool IsAESEncrypted(const uint8_t* data, size_t size);
bool IsAESEncrypted(const ZrDataType::Binary& buffer);
// The same over the first bytes of a file; its position is left as it was.
// Throws the file's ZrBase::Message when it cannot be read.
bool IsAESEncrypted(ZrFileSystem::ReadableFile& file);

}  // namespace KeyManager
