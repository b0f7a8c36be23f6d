/*
 * Wraps one Windows handle and the path it was opened with. The constructor opens or throws, so a
 * constructed object starts with a valid handle, and closing swaps in the invalid value that
 * IsOpen tests. Transfers and seeks share the handle's single file position, so each one starts
 * where the last left off. Failures funnel through two throwing helpers, which name the file by
 * its absolute path.
 */
#include "CubeServer/filesystem/file_handle.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "CubeServer/filesystem/file_errors.h"
#include "CubeServer/filesystem/file_identity.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/base/message.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

namespace ZrFileSystem {
namespace {

constexpr char16_t kWriteFailed[] = u"Failed to write %1 bytes to file '%2'.";
constexpr char16_t kReadFailed[] = u"Failed to read %1 bytes from file '%2'.";
constexpr char16_t kPositionFailed[] = u"Failed to set current position of file '%1'.";

}  // namespace

FileHandle::FileHandle(std::u16string path, DWORD access, DWORD creation, std::u16string_view context)
    : path_(std::move(path)) {
  handle_ = ZrWin32::CreateFileW(path_, access, kShareAll, creation, ZrWin32::FILE_ATTRIBUTE_NORMAL);
  if (handle_ == ZrWin32::INVALID_HANDLE_VALUE) {
    // Saved first, because building the text below may allocate and overwrite the thread's last
    // error.
    const uint32_t error = ZrBase::GetLastError();
    std::u16string what(context);
    what += u": ::CreateFileW failed for '";
    what += path_;
    what += u"'.";
    throw SystemException(what, error);
  }
}

FileHandle::~FileHandle() {
  if (IsOpen()) ZrWin32::CloseHandle(std::exchange(handle_, ZrWin32::INVALID_HANDLE_VALUE));
}

bool FileHandle::Close() {
  return ZrWin32::CloseHandle(std::exchange(handle_, ZrWin32::INVALID_HANDLE_VALUE)) != FALSE_;
}

std::u16string FileHandle::AbsolutePath() const {
  try {
    return GetAbsolute(path_);
  } catch (const ZrBase::Message&) {
    return path_;  // the working directory is unreadable: name the file as given
  }
}

void FileHandle::ThrowLastError(std::u16string_view text) const {
  // The error code is read before AbsolutePath runs, whose own system calls could replace it.
  ZrBase::Message message = ServerError(text, ZrBase::GetLastError());
  message << AbsolutePath();
  throw message;
}

void FileHandle::ThrowTransfer(std::u16string_view text, uint64_t count, bool withCause) const {
  // A short transfer is a call that succeeded, so there is no Windows error to attach; withCause
  // is false for it.
  ZrBase::Message message = withCause ? ServerError(text, ZrBase::GetLastError()) : ServerMessage(text);
  message << count << AbsolutePath();
  throw message;
}

// Tells whether the path still leads to the file held open. Since opening shares deletion, the
// file can be renamed or replaced while the handle stays valid.
bool FileHandle::IsSameFileAtPath(ZrBase::Message* errors) const {
  auto collect = [this, errors] {
    if (errors == nullptr) return;
    ZrBase::Message failure = ServerError(u"Failed to get attributes of file '%1'.", ZrBase::GetLastError());
    failure << AbsolutePath();
    errors->PrependBy(std::move(failure));
  };
  FileIdentity own;
  if (!GetHandleIdentity(handle_, own)) {
    collect();
    return false;
  }
  FileIdentity atPath;
  switch (ProbePathIdentity(path_, atPath)) {
    // Nothing can be opened at the path, for instance after a deletion: an ordinary "no", so
    // nothing is added to errors.
    case ProbeResult::kNotOpened: return false;
    case ProbeResult::kQueryFailed: collect(); return false;
    case ProbeResult::kFound: break;
  }
  return own == atPath;
}

int64_t FileHandle::GetSize() const {
  int64_t size = 0;
  if (!ZrWin32::GetFileSizeEx(handle_, &size)) ThrowLastError(u"Failed to get size of file '%1'.");
  return size;
}

int64_t FileHandle::GetPosition() const {
  int64_t position = 0;
  // Moving by 0 from the current position changes nothing and reports where the pointer stands.
  if (!ZrWin32::SetFilePointerEx(handle_, 0, &position, ZrWin32::FILE_CURRENT)) {
    ThrowLastError(u"Failed to get current position of file '%1'.");
  }
  return position;
}

int64_t FileHandle::Seek(int64_t distance, DWORD method) {
  int64_t position = 0;
  if (!ZrWin32::SetFilePointerEx(handle_, distance, &position, method)) ThrowLastError(kPositionFailed);
  return position;
}

void FileHandle::MovePosition(int64_t delta) { Seek(delta, ZrWin32::FILE_CURRENT); }

void FileHandle::SetPosition(int64_t offset) { Seek(offset, ZrWin32::FILE_BEGIN); }

int64_t FileHandle::SetPositionToEnd() { return Seek(0, ZrWin32::FILE_END); }

void FileHandle::WriteAll(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Goes in pieces of at most kChunkSize: 0x280000 bytes take two calls of 0x100000 and one of
  // 0x80000. A size of 0 makes no call.
  while (size != 0) {
    const auto chunk = static_cast<DWORD>(std::min(size, kChunkSize));
    DWORD written = 0;
    if (!ZrWin32::WriteFile(handle_, bytes, chunk, &written)) ThrowTransfer(kWriteFailed, chunk, true);
    // The message counts only the bytes of this chunk that were not written, not the rest of the
    // whole request.
    if (written < chunk) ThrowTransfer(kWriteFailed, chunk - written, false);
    size -= chunk;
    bytes += chunk;
  }
}

void FileHandle::ReadExact(void* data, uint64_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size != 0) {
    const auto chunk = static_cast<DWORD>(std::min(size, kChunkSize));
    DWORD read = 0;
    if (!ZrWin32::ReadFile(handle_, bytes, chunk, &read)) ThrowTransfer(kReadFailed, chunk, true);
    // Reaching the end of the file counts as failure here: with 16 bytes asked and 10 left, the
    // message reports 6. The 10 bytes are already in the caller's buffer and the position has
    // moved past them.
    if (read < chunk) ThrowTransfer(kReadFailed, chunk - read, false);
    size -= chunk;
    bytes += chunk;
  }
}

uint64_t FileHandle::ReadOnce(void* data, uint64_t size) {
  // Clamped because ReadFile takes a 32-bit count. Unlike ReadExact, a short count is returned
  // rather than thrown, so the caller must check it; 0 for a nonzero request means the end of the
  // file.
  const auto request = static_cast<DWORD>(std::min<uint64_t>(size, std::numeric_limits<DWORD>::max()));
  DWORD read = 0;
  if (!ZrWin32::ReadFile(handle_, data, request, &read)) ThrowTransfer(kReadFailed, request, true);
  return read;
}

bool FileHandle::Lock(bool exclusive, bool failImmediately) {
  DWORD flags = exclusive ? ZrWin32::LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (failImmediately) flags |= ZrWin32::LOCKFILE_FAIL_IMMEDIATELY;
  if (ZrWin32::LockFileEx(handle_, flags, 0, ZrWin32::kWholeFileLength)) return true;
  // Only a conflict on a non-waiting attempt is an ordinary refusal; other errors throw. Without
  // failImmediately, LockFileEx itself waits for the holder.
  if (failImmediately && ZrBase::GetLastError() == ZrWin32::ERROR_LOCK_VIOLATION) return false;
  ThrowLastError(u"Failed to lock file '%1'.");
}

void FileHandle::Unlock() {
  // The range must match the one given to LockFileEx, offset 0 and kWholeFileLength, or Windows
  // will not release it.
  if (IsOpen()) ZrWin32::UnlockFileEx(handle_, 0, ZrWin32::kWholeFileLength);
}

}  // namespace ZrFileSystem
