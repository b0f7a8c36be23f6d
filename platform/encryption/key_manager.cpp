/*
 * Loads a 32-byte key from a file into a reference-counted object, and recognises encrypted
 * content by its leading magic. The environment route only finds the path and then joins the file
 * route, which checks the opened file's type, mode and size before it reads. Failures come back as
 * a status, with a message if the caller gave a place for one. Recognising content needs no key
 * object.
 */
#include "platform/encryption/key_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CubeServer/filesystem/readable_file.h"
#include "platform/base/message.h"
#include "platform/datatype/binary.h"
#include "platform/base/utf.h"
#include "platform/encryption/aes_container.h"
#include "platform/win32/error_codes.h"

namespace KeyManager {
namespace {

HRESULT Refuse(ZrBase::Message* error, HRESULT code, std::u16string text, const std::string& path,
               std::u16string_view detail = {}) {
  if (error != nullptr) {
    ZrBase::Message message(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(code), std::move(text));
    message << ZrBase::UTF8ToWideChar(path) << detail;
    *error = std::move(message);
  }
  return code;
}

std::u16string SystemText(int number) { return ZrBase::UTF8ToWideChar(std::strerror(number)); }

// Fills the last three digits from right to left, three bits at a time: 0640 gives 0, then 4, then
// 6, hence "0640".
std::u16string OctalMode(mode_t mode) {
  std::u16string text = u"0000";
  for (int i = 3; i >= 1; --i) {
    text[static_cast<size_t>(i)] = static_cast<char16_t>(u'0' + (mode & 7));
    mode >>= 3;
  }
  return text;
}

// Closes the descriptor on every return path; the negative value of a failed open is left alone.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ULONG KeyManager::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

// The acquire-release order makes other threads' earlier writes visible to whichever thread
// deletes. The count is returned from a local because the object may be gone.
ULONG KeyManager::Release() {
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT KeyManager::CreateFromEnvironment(KeyManager** out, ZrBase::Message* error) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const char* path = std::getenv(kKeyFileVariable);
  if (path == nullptr || *path == '\0') {
    return Refuse(error, E_INVALIDARG, u"No key file: the environment variable %1 is not set.", kKeyFileVariable);
  }
  return CreateFromKeyFile(path, out, error);
}

HRESULT KeyManager::CreateFromKeyFile(const std::string& path, KeyManager** out, ZrBase::Message* error) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    // Saved at once, since the calls that build the message may change errno.
    const int number = errno;
    return Refuse(error, number == EACCES ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ZrWin32::ERROR_FILE_NOT_FOUND),
                  u"The key file '%1' cannot be opened: %2.", path, SystemText(number));
  }
  struct stat status {};
  // Asks the open descriptor, not the path, so the checks hold for the very file read below even
  // if the path is renamed meanwhile.
  if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return Refuse(error, E_INVALIDARG, u"The key file '%1' is not a regular file.", path);
  }
  // Any group or other bit refuses the file: 0600 & 0077 is 0, while 0640 & 0077 leaves 040.
  if ((status.st_mode & 0077) != 0) {
    return Refuse(error, E_ACCESSDENIED,
                  u"The key file '%1' must be readable by its owner only (mode 0600); it has mode %2.", path,
                  OctalMode(status.st_mode & 07777));
  }
  if (status.st_size != static_cast<off_t>(ZrEncryptor::SecretKey::kSize)) {
    return Refuse(error, E_INVALIDARG, u"The key file '%1' must hold exactly 32 bytes; it holds %2.", path,
                  ZrBase::UTF8ToWideChar(std::to_string(status.st_size)));
  }
  ZrEncryptor::SecretKey key;
  size_t filled = 0;
  // A read may return fewer bytes than asked, so the loop resumes at `filled`. Zero means the file
  // shrank after the size check; errno is not set then, so EIO stands in.
  while (filled < ZrEncryptor::SecretKey::kSize) {
    const ssize_t got = ::read(file.fd, key.MutableBytes() + filled, ZrEncryptor::SecretKey::kSize - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      return Refuse(error, E_FAIL, u"The key file '%1' cannot be read: %2.", path, SystemText(got < 0 ? errno : EIO));
    }
    filled += static_cast<size_t>(got);
  }
  // The object deletes itself at its last Release.
  auto* manager = new KeyManager();
  // A SecretKey cannot be copied, so its bytes are. The object is created only after a full read,
  // so no earlier failure has one to free.
  std::memcpy(manager->key_.MutableBytes(), key.Bytes(), ZrEncryptor::SecretKey::kSize);
  *out = manager;
  return S_OK;
}

bool IsAESEncrypted(const uint8_t* data, size_t size) {
  return data != nullptr && ZrEncryptor::container::HasMagic(data, size, ZrEncryptor::container::kKeyManagerMagic);
}

bool IsAESEncrypted(const ZrDataType::Binary& buffer) { return IsAESEncrypted(buffer.GetData(), buffer.GetSize()); }

bool IsAESEncrypted(ZrFileSystem::ReadableFile& file) {
  if (file.GetSize() < static_cast<int64_t>(ZrEncryptor::container::kOverhead)) return false;
  const int64_t position = file.GetPosition();
  uint8_t magic[sizeof ZrEncryptor::container::kKeyManagerMagic];
  file.SetPosition(0);
  file.Read(magic, sizeof magic);
  file.SetPosition(position);
  return std::memcmp(magic, ZrEncryptor::container::kKeyManagerMagic, sizeof magic) == 0;
}

}  // namespace KeyManager
