// Sequential streams over a handle, as the whole-file copy uses them. Reads
// stop short only at the end of the file; a flush commits the data to disk.
// Failures throw ZrBase::ExceptionImpl<ZrBase::Message> with the Windows
// error as id.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win32/file_api.h"

namespace ZrDataType {
class Binary;
}

namespace ZrFileSystem {

class File {
 public:
  enum Mode : int32_t {
    kRead = 0,      // an existing file
    kWrite = 1,     // created or emptied
    kWriteNew = 2,  // created; an existing file is an error
  };

  // Owns the handle; closes it when it goes.
  class Stream {
   public:
    explicit Stream(ZrWin32::HANDLE handle) : handle_(handle) {}
    ~Stream() { Close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ZrWin32::HANDLE Handle() const { return handle_; }
    void Close();

   private:
    ZrWin32::HANDLE handle_;
  };

  static ZrWin32::HANDLE OpenDescriptor(std::u16string_view path, Mode mode);
  static Stream OpenStream(std::u16string_view path, Mode mode) { return Stream(OpenDescriptor(path, mode)); }
  // Fills the buffer's whole capacity, or less at the end of the file; the
  // buffer's size becomes the count read.
  static void Read(Stream& stream, ZrDataType::Binary& buffer);
  // All bytes or a throw; 0 bytes do nothing.
  static void Write(Stream& stream, const void* data, uint64_t size);
  static void Flush(Stream& stream);
};

}  // namespace ZrFileSystem
