// The reading interface of a file object. Every failure throws ZrBase::Message
// except a lock conflict on a non-waiting Lock, which returns false.
#pragma once

#include <cstdint>

#include "CubeServer/filesystem/generic_file.h"

namespace ZrBase {
class TotalTimer;
}
namespace ZrDataType {
class Binary;
}

namespace ZrFileSystem {

class ReadableFile : public virtual GenericFile {
 public:
  // One read of at most the buffer's capacity (and at most `maximum` when
  // that is not 0). The buffer then holds exactly the bytes read: none at the
  // end of the file.
  virtual void ReadAvailable(ZrDataType::Binary& buffer, uint64_t maximum) = 0;
  // Reads exactly `size` bytes, at most 1 MiB per system call; fewer (end of
  // file) throws. Size 0 does nothing.
  virtual void Read(void* data, uint64_t size) = 0;
  // Four bytes, least significant first.
  virtual void ReadInt32(int32_t& value) = 0;
  // One line including its line feed; a zero byte also ends a line (and is
  // not consumed). An empty buffer means the end of the file.
  virtual void ReadLine(ZrDataType::Binary& buffer) = 0;
  virtual ZrBase::TotalTimer& GetIOTimer() = 0;
  virtual ZrBase::TotalTimer& GetLockTimer() = 0;
  // Shared lock of the whole file; see WriteableFile::Lock.
  virtual bool Lock(bool failImmediately) = 0;
  virtual void Unlock() = 0;
};

}  // namespace ZrFileSystem
