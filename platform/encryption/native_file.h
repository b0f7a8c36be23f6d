// A file by path for the path-to-path encryption functions (internal), on
// the Win32 file calls of the platform. Failures throw ZrBase::MessageException
// whose id is the Windows error as a status code and whose text names the
// file and the system's description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/datatype/binary.h"
#include "platform/win32/file_api.h"

namespace ZrEncryptor {

class NativeFile {
 public:
  enum class Mode { kRead, kWrite };
  // kWrite creates a missing file and keeps an existing one's bytes until
  // CutHere.
  NativeFile(const std::u16string& path, Mode mode);
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;
  ~NativeFile();

  uint64_t Size();
  // Exactly `size` bytes; the end of the file first is a failure.
  void Read(uint8_t* data, size_t size);
  ZrDataType::Binary ReadAll();
  void Write(const uint8_t* data, size_t size);
  // Ends the file at the current position.
  void CutHere();
  // Its bytes on disk (fsync), before a rename makes them the file's.
  void Sync();
  // Back to the start, and the file empty.
  void Empty();
  void Close();

 private:
  [[noreturn]] void Fail(const char16_t* what) const;

  std::u16string path_;
  ZrWin32::HANDLE handle_;
};

}  // namespace ZrEncryptor
