/*
 * Reads through one file handle whose position carries over from call to call. ReadLine builds on
 * ReadAvailable: it reads a whole buffer ahead and then moves the position back over whatever
 * follows the line. ReadInt32 builds on the exact Read, so a value cut off by the end of the file
 * throws.
 */
#include "CubeServer/filesystem/readable_file_impl.h"

#include <algorithm>
#include <cstring>

#include "platform/datatype/binary.h"

namespace ZrFileSystem {

ReadableFileImpl::ReadableFileImpl(const std::u16string& path)
    : file_(path, ZrWin32::GENERIC_READ, ZrWin32::OPEN_EXISTING, u"ZrFileSystem::ReadableFileImpl::ReadableFileImpl") {}

void ReadableFileImpl::ReadAvailable(ZrDataType::Binary& buffer, uint64_t maximum) {
  buffer.UseWholeCapacity();
  // Shorten takes the number of bytes to drop, not the new length. With a capacity of 4096, a
  // maximum of 100 and 60 bytes read, it drops 3996 here and 40 after the read.
  if (maximum != 0 && maximum < buffer.GetSize()) buffer.Shorten(buffer.GetSize() - maximum);
  const uint64_t read = file_.ReadOnce(buffer.GetData(), buffer.GetSize());
  buffer.Shorten(buffer.GetSize() - read);
}

void ReadableFileImpl::Read(void* data, uint64_t size) {
  if (size == 0) return;
  file_.ReadExact(data, size);
}

void ReadableFileImpl::ReadInt32(int32_t& value) {
  unsigned char bytes[4];
  Read(bytes, sizeof bytes);
  // Each byte is widened to unsigned before its shift, as a top byte of 0x80 or more would
  // overflow a signed int. Bytes 01 02 00 00 give 513 on any host.
  value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

void ReadableFileImpl::ReadLine(ZrDataType::Binary& buffer) {
  ReadAvailable(buffer, 0);
  const size_t size = buffer.GetSize();
  if (size == 0) return;
  const uint8_t* begin = buffer.GetData();
  const uint8_t* end = begin + size;
  size_t lineEnd;
  // The zero byte is looked for only when the buffer holds no line feed.
  if (const uint8_t* feed = std::find(begin, end, uint8_t{0x0A}); feed != end) {
    lineEnd = static_cast<size_t>(feed - begin) + 1;
  } else if (const uint8_t* zero = std::find(begin, end, uint8_t{0x00}); zero != end) {
    lineEnd = static_cast<size_t>(zero - begin);
  } else {
    // A line longer than the buffer's capacity comes back in pieces over several calls, and only
    // the last piece has the line feed.
    return;  // the whole buffer is the line
  }
  const size_t rest = size - lineEnd;
  if (rest == 0) return;
  // The next call must start right after this line: for "ab\ncdef" lineEnd is 3 and rest is 4, so
  // the position goes back 4 bytes and the buffer keeps "ab\n".
  file_.MovePosition(-static_cast<int64_t>(rest));
  buffer.Shorten(rest);
}

bool ReadableFileImpl::Lock(bool failImmediately) {
  // Cleared first so that a throw from the handle leaves it false.
  locked_ = false;
  locked_ = file_.Lock(false, failImmediately);
  return locked_;
}

void ReadableFileImpl::Unlock() {
  file_.Unlock();
  locked_ = false;
}

}  // namespace ZrFileSystem
