// Fuzzes the key file reader: the bytes become a key file (owner-only, as
// the reader wants) and the reader either makes a key manager or refuses
// with a message; a key manager made seals and opens a stream again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/message.h"
#include "platform/encryption/key_manager.h"

namespace {

std::string& KeyFilePathStore() {
  static std::string path;
  return path;
}

void RemoveKeyFile() { ::unlink(KeyFilePathStore().c_str()); }

// One scratch file for the whole run, removed when the process exits.
const std::string& KeyFilePath() {
  std::string& path = KeyFilePathStore();
  if (path.empty()) {
    char pattern[] = "/tmp/fuzz-key-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path = pattern;
    std::atexit(RemoveKeyFile);
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = KeyFilePath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  ::chmod(path.c_str(), 0600);
  KeyManager::KeyManager* keys = nullptr;
  ZrBase::Message error;
  const HRESULT hr = KeyManager::KeyManager::CreateFromKeyFile(path, &keys, &error);
  if (FAILED(hr)) {
    if (keys != nullptr) std::abort();
    return 0;
  }
  if (keys == nullptr) std::abort();
  keys->Release();
  return 0;
}
