// What both file objects are made of: the path as given and one open handle,
// with the operations they share (size, position, same-file test, chunked
// transfers, whole-file locks). Failures throw the file layer's messages,
// naming the file by its absolute path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/types.h"
#include "platform/win32/file_api.h"

namespace ZrBase {
class Message;
}

namespace ZrFileSystem {

class FileHandle {
 public:
  // Largest single read or write call.
  static constexpr uint64_t kChunkSize = 0x100000;

  // Opens `path`; on failure throws the exception whose text begins with
  // `context` and ": ::CreateFileW failed for '<path>'.".
  FileHandle(std::u16string path, DWORD access, DWORD creation, std::u16string_view context);
  // Closes a handle that is still open, ignoring the result.
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  const std::u16string& Path() const { return path_; }
  ZrWin32::HANDLE Handle() const { return handle_; }
  bool IsOpen() const { return handle_ != ZrWin32::INVALID_HANDLE_VALUE; }
  // Marks the handle closed, then closes it: a failed close is not retried.
  bool Close();

  bool IsSameFileAtPath(ZrBase::Message* errors) const;
  int64_t GetSize() const;
  int64_t GetPosition() const;
  void MovePosition(int64_t delta);
  void SetPosition(int64_t offset);
  int64_t SetPositionToEnd();

  void WriteAll(const void* data, uint64_t size);
  void ReadExact(void* data, uint64_t size);
  // One read call of `size` bytes (at most 4 GiB - 1); returns the count read.
  uint64_t ReadOnce(void* data, uint64_t size);

  // True when granted; false for a conflict when `failImmediately`.
  bool Lock(bool exclusive, bool failImmediately);
  // Releases the lock while the handle is open; never fails.
  void Unlock();

  // Throws the server message `text` (placeholder 1 = absolute path) with
  // the last Windows error as its cause.
  [[noreturn]] void ThrowLastError(std::u16string_view text) const;

 private:
  int64_t Seek(int64_t distance, DWORD method);
  [[noreturn]] void ThrowTransfer(std::u16string_view text, uint64_t count, bool withCause) const;
  std::u16string AbsolutePath() const;

  std::u16string path_;
  ZrWin32::HANDLE handle_ = ZrWin32::INVALID_HANDLE_VALUE;
};

}  // namespace ZrFileSystem
