// Scope guards for the whole-file locks. They do not own the file; test
// IsLocked() after construction. A failure inside Lock other than a conflict
// propagates out of the constructor.
#pragma once

#include <cstdint>

#include "CubeServer/filesystem/readable_file.h"
#include "CubeServer/filesystem/writeable_file.h"

namespace ZrFileSystem {

// The exclusive lock, tried once.
class WriteLockGuard {
 public:
  explicit WriteLockGuard(WriteableFile* file);
  ~WriteLockGuard();
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

  bool IsLocked() const { return locked_; }

 private:
  WriteableFile* file_;
  bool locked_ = false;
};

// The shared lock, tried once or waited for up to a time-out.
class ReadLockGuard {
 public:
  // Longest single sleep between two attempts of a timed wait.
  static constexpr uint32_t kRetrySliceMs = 5000;

  explicit ReadLockGuard(ReadableFile* file);
  // One attempt at once, then one after each sleep of at most kRetrySliceMs
  // until the sleeps add up to timeoutMs. 0 means a single attempt.
  ReadLockGuard(ReadableFile* file, uint32_t timeoutMs);
  ~ReadLockGuard();
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;

  bool IsLocked() const { return locked_; }
  // Unlocks now; the destructor then does nothing.
  void Release();

 private:
  ReadableFile* file_;
  bool locked_ = false;
};

}  // namespace ZrFileSystem
