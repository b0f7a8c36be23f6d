// The writing interface of a file object. Every failure throws ZrBase::Message
// except a lock conflict on a non-waiting Lock, which returns false.
#pragma once

#include <cstdint>

#include "CubeServer/filesystem/generic_file.h"

namespace ZrBase {
class TotalTimer;
}

namespace ZrFileSystem {

class WriteableFile : public virtual GenericFile {
 public:
  // Writes all bytes at the position, at most 1 MiB per system call. Size 0
  // does nothing.
  virtual void Write(const void* data, uint64_t size) = 0;
  // Length 0 means the length of the zero-terminated text.
  virtual void WriteString(const char* text, uint64_t length) = 0;
  // Four bytes, least significant first.
  virtual void WriteInt32(const int32_t& value) = 0;
  // Commits the file's data to disk.
  virtual void Flush() = 0;
  // From now on, each time some megabytes more are written, starts writing
  // them to disk without waiting, so that the disk works while the writer
  // still writes and Flush has less left to wait for. For a file that is
  // flushed when done; it commits nothing itself.
  virtual void StartWriteBackAsWritten() = 0;
  // Starts writing what was written to disk without waiting for it; commits
  // nothing (Flush does). A failure to start is left for Flush to report.
  virtual void StartFlush() = 0;
  // Sets the end of the file at the current position.
  virtual void Truncate() = 0;
  // Closes the handle; afterwards the destructor does nothing and every other
  // operation but Unlock fails.
  virtual void Close() = 0;
  virtual ZrBase::TotalTimer& GetIOTimer() = 0;
  virtual ZrBase::TotalTimer& GetLockTimer() = 0;
  // Exclusive lock of the whole file. With failImmediately a lock held
  // through another file object or process gives false; without it the call
  // waits. Other failures throw.
  virtual bool Lock(bool failImmediately) = 0;
  // Releases the whole-file lock while the handle is open; never fails.
  virtual void Unlock() = 0;
};

}  // namespace ZrFileSystem
