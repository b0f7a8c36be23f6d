/*
 * Takes the file's lock on construction and gives it back on destruction. A null file or a refused
 * attempt leaves locked_ false, and then nothing is unlocked.
 */
#include "CubeServer/filesystem/file_lock_guard.h"

#include <algorithm>

#include "platform/runtime/runtime.h"

namespace ZrFileSystem {

WriteLockGuard::WriteLockGuard(WriteableFile* file) : file_(file) {
  if (file_ != nullptr) locked_ = file_->Lock(true);
}

WriteLockGuard::~WriteLockGuard() {
  if (locked_) file_->Unlock();
}

ReadLockGuard::ReadLockGuard(ReadableFile* file) : ReadLockGuard(file, 0) {}

ReadLockGuard::ReadLockGuard(ReadableFile* file, uint32_t timeoutMs) : file_(file) {
  if (file_ == nullptr) return;
  locked_ = file_->Lock(true);
  while (!locked_ && timeoutMs != 0) {
    // A timeoutMs of 12000 sleeps 5000, 5000 and 2000, making at most four attempts.
    const uint32_t slice = std::min(timeoutMs, kRetrySliceMs);
    ZrRuntime::Current().Sleep(slice);
    locked_ = file_->Lock(true);
    timeoutMs -= slice;
  }
}

ReadLockGuard::~ReadLockGuard() { Release(); }

void ReadLockGuard::Release() {
  if (!locked_) return;
  // Cleared first so the destructor cannot unlock twice.
  locked_ = false;
  file_->Unlock();
}

}  // namespace ZrFileSystem
