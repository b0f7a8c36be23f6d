/*
 * Owns one file handle, reads or writes it sequentially from the current position, and turns
 * failed calls into exceptions that name the path. Opening for writing does not truncate, so a
 * writer finishes with CutHere, followed by Sync when the bytes must be on disk, and Close to
 * learn of a failed close. Fail takes its reason from the thread's last error, so nothing may come
 * between a failing call and it.
 */
#include "platform/encryption/native_file.h"

#include <algorithm>

#include "platform/base/message.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

namespace ZrEncryptor {
namespace {

constexpr size_t kLargestCall = 1024 * 1024;

}  // namespace

NativeFile::NativeFile(const std::u16string& path, Mode mode) : path_(path) {
  using namespace ZrWin32;
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  handle_ = mode == Mode::kRead
                ? CreateFileW(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)
                : CreateFileW(path, GENERIC_WRITE, kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  // A throw here skips the destructor, and there is no handle to close.
  if (handle_ == INVALID_HANDLE_VALUE) Fail(u"cannot be opened");
}

NativeFile::~NativeFile() {
  if (handle_ != ZrWin32::INVALID_HANDLE_VALUE) ZrWin32::CloseHandle(handle_);
}

void NativeFile::Fail(const char16_t* what) const {
  const uint32_t error = ZrBase::GetLastError();
  ZrBase::MessageException failure(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(HRESULT_FROM_WIN32(error)),
                                   u"The file '%1' %2: %3");
  failure << path_ << what << ZrBase::GetSystemErrorDescription(error);
  throw failure;
}

uint64_t NativeFile::Size() {
  int64_t size = 0;
  if (!ZrWin32::GetFileSizeEx(handle_, &size)) Fail(u"has no size");
  return static_cast<uint64_t>(size);
}

void NativeFile::Read(uint8_t* data, size_t size) {
  while (size > 0) {
    // Capping first keeps the value within a DWORD even when `size` exceeds 32 bits.
    const auto piece = static_cast<DWORD>(std::min(size, kLargestCall));
    DWORD read = 0;
    if (!ZrWin32::ReadFile(handle_, data, piece, &read)) Fail(u"cannot be read");
    if (read == 0) {
      // Reading at the end succeeds with zero bytes and sets no error, so one is supplied for Fail
      // to report.
      ZrBase::SetLastError(ZrWin32::ERROR_HANDLE_EOF);
      Fail(u"ends before all of it was read");
    }
    data += read;
    size -= read;
  }
}

ZrDataType::Binary NativeFile::ReadAll() {
  // Expects the position at the start, as after opening; from further on, Read would hit the end
  // and throw.
  auto bytes = ZrDataType::Binary::Uninitialized(static_cast<size_t>(Size()));
  Read(bytes.GetData(), bytes.GetSize());
  return bytes;
}

void NativeFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const auto piece = static_cast<DWORD>(std::min(size, kLargestCall));
    DWORD written = 0;
    // Unlike a short read, which the loop continues, a short write counts as failure.
    if (!ZrWin32::WriteFile(handle_, data, piece, &written) || written != piece) Fail(u"cannot be written");
    data += piece;
    size -= piece;
  }
}

void NativeFile::CutHere() {
  if (!ZrWin32::SetEndOfFile(handle_)) Fail(u"cannot be cut to its length");
}

void NativeFile::Sync() {
  if (!ZrWin32::FlushFileBuffers(handle_)) Fail(u"cannot be flushed to disk");
}

void NativeFile::Empty() {
  int64_t ignored = 0;
  if (!ZrWin32::SetFilePointerEx(handle_, 0, &ignored, ZrWin32::FILE_BEGIN)) Fail(u"cannot be emptied");
  CutHere();
}

void NativeFile::Close() {
  const ZrWin32::HANDLE handle = handle_;
  // Cleared before closing, so that if Fail throws, the destructor does not close the same handle
  // again.
  handle_ = ZrWin32::INVALID_HANDLE_VALUE;
  if (!ZrWin32::CloseHandle(handle)) Fail(u"cannot be closed");
}

}  // namespace ZrEncryptor
