#include "CubeServer/filesystem/writeable_file_impl.h"

#include <algorithm>
#include <cstring>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_operations.h"

namespace ZrFileSystem {

// If opening throws, the destructor never runs, so the close mode cannot empty or delete a file
// that was not opened here.
WriteableFileImpl::WriteableFileImpl(const std::u16string& path, int32_t closeMode)
    : closeMode_(closeMode),
      file_(path, ZrWin32::GENERIC_WRITE, ZrWin32::OPEN_ALWAYS, u"ZrFileSystem::WriteableFileImpl::WriteableFileImpl") {}

WriteableFileImpl::~WriteableFileImpl() {
  if (!file_.IsOpen()) return;
  if (closeMode_ != kCloseEmpties && closeMode_ != kCloseDeletes) {
    file_.Close();
    return;
  }
  // Empty the file before letting it go; failures here are of no use to
  // anyone and are dropped.
  ZrWin32::SetFilePointerEx(file_.Handle(), 0, nullptr, ZrWin32::FILE_BEGIN);
  // The file is cut at the current position, so the move to the start has to come first; from
  // position 100 it would keep 100 bytes.
  ZrWin32::SetEndOfFile(file_.Handle());
  // Closed before the deletion, because Windows refuses or puts off deleting a file while a handle
  // to it is open.
  file_.Close();
  if (closeMode_ == kCloseDeletes) {
    try {
      DeleteFile(file_.Path(), nullptr);
    } catch (...) {
      // DeleteFile reports through its result; only memory can fail here.
    }
  }
}

namespace {

// How much is written before the disk is set to work on it: large enough
// that small files never ask, small enough that the disk starts early.
constexpr uint64_t kWriteBackBytes = uint64_t{8} << 20;

}  // namespace

void WriteableFileImpl::Write(const void* data, uint64_t size) {
  if (size == 0) return;
  ZrBase::TotalTimer::Timer timer(ioTimer_);
  if (!writeBack_) {
    file_.WriteAll(data, size);
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size != 0) {
    const uint64_t part = std::min(size, kWriteBackBytes - notStarted_);
    file_.WriteAll(bytes, part);
    bytes += part;
    size -= part;
    notStarted_ += part;
    if (notStarted_ == kWriteBackBytes) {
      // Only a head start: a failure to start shows again at the flush,
      // which reports it.
      static_cast<void>(ZrWin32::StartFlushFileBuffers(file_.Handle()));
      notStarted_ = 0;
    }
  }
}

void WriteableFileImpl::WriteString(const char* text, uint64_t length) {
  // "abc" with length 0 writes 3 bytes, without the terminator. Null text with length 0 stays at
  // 0, and Write then returns at once.
  if (length == 0 && text != nullptr) length = std::strlen(text);
  Write(text, length);
}

void WriteableFileImpl::WriteInt32(const int32_t& value) {
  // Unsigned bits make the shifts well defined for negative values: -2 is written as FE FF FF FF,
  // which ReadInt32 turns back into -2.
  const auto bits = static_cast<uint32_t>(value);
  const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                  static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
  Write(bytes, sizeof bytes);
}

void WriteableFileImpl::Flush() {
  ZrBase::TotalTimer::Timer timer(ioTimer_);
  if (!ZrWin32::FlushFileBuffers(file_.Handle())) file_.ThrowLastError(u"Failed to flush file '%1'.");
}

void WriteableFileImpl::Truncate() {
  ZrBase::TotalTimer::Timer timer(ioTimer_);
  // A position past the end makes the file longer instead of shorter.
  if (!ZrWin32::SetEndOfFile(file_.Handle())) file_.ThrowLastError(u"Failed to truncate file '%1'.");
}

void WriteableFileImpl::Close() {
  ZrBase::TotalTimer::Timer timer(ioTimer_);
  if (!file_.Close()) file_.ThrowLastError(u"Failed to close handle of file '%1'.");
}

bool WriteableFileImpl::Lock(bool failImmediately) {
  // The time spent waiting for another holder counts too.
  ZrBase::TotalTimer::Timer timer(lockTimer_);
  locked_ = false;
  locked_ = file_.Lock(true, failImmediately);
  return locked_;
}

void WriteableFileImpl::Unlock() {
  ZrBase::TotalTimer::Timer timer(lockTimer_);
  file_.Unlock();
  locked_ = false;
}

}  // namespace ZrFileSystem
