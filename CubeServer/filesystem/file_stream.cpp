/*
 * Opens, reads, writes and flushes files front to back for CopyFile. A Stream owns its handle,
 * while the static File functions work on it and turn Windows failures into exceptions. The shared
 * position lives in the handle, so successive calls continue one another.
 */
#include "CubeServer/filesystem/file_stream.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "CubeServer/filesystem/file_errors.h"
#include "platform/base/utf.h"
#include "platform/datatype/binary.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

namespace ZrFileSystem {

void File::Stream::Close() {
  // Safe to repeat: CopyFile closes explicitly, and its error path and the destructor may then
  // call this again.
  if (handle_ != ZrWin32::INVALID_HANDLE_VALUE) ZrWin32::CloseHandle(std::exchange(handle_, ZrWin32::INVALID_HANDLE_VALUE));
}

ZrWin32::HANDLE File::OpenDescriptor(std::u16string_view path, Mode mode) {
  const bool reading = mode == kRead;
  const DWORD creation = reading ? ZrWin32::OPEN_EXISTING : (mode == kWriteNew ? ZrWin32::CREATE_NEW : ZrWin32::CREATE_ALWAYS);
  // Neither mode shares deletion, so the file cannot be renamed or deleted while its stream is
  // open. CopyFile therefore closes its streams before moving the temporary file.
  const DWORD share = reading ? ZrWin32::FILE_SHARE_READ | ZrWin32::FILE_SHARE_WRITE : ZrWin32::FILE_SHARE_READ;
  const ZrWin32::HANDLE handle = ZrWin32::CreateFileW(path, reading ? ZrWin32::GENERIC_READ : ZrWin32::GENERIC_WRITE,
                                                      share, creation, ZrWin32::FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == ZrWin32::INVALID_HANDLE_VALUE) {
    std::u16string what = u"ZrFileSystem::File::OpenDescriptor: ::CreateFileW failed for '";
    what += path;
    what += u"'.";
    throw SystemException(what, ZrBase::GetLastError());
  }
  return handle;
}

void File::Read(Stream& stream, ZrDataType::Binary& buffer) {
  // Undoes the shortening left by an earlier read.
  buffer.UseWholeCapacity();
  const auto request = static_cast<DWORD>(std::min<size_t>(buffer.GetSize(), std::numeric_limits<DWORD>::max()));
  DWORD read = 0;
  if (!ZrWin32::ReadFile(stream.Handle(), buffer.GetData(), request, &read)) {
    throw SystemException(u"ZrFileSystem::File::Read: ::fread failed.", ZrBase::GetLastError());
  }
  // With a capacity of 0x4000 and 0x1000 bytes left, this drops 0x3000, and the size below
  // capacity ends CopyFile's loop.
  buffer.Shorten(buffer.GetSize() - read);
}

void File::Write(Stream& stream, const void* data, uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size != 0) {
    const auto chunk = static_cast<DWORD>(std::min<uint64_t>(size, std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    const bool ok = ZrWin32::WriteFile(stream.Handle(), bytes, chunk, &written) != FALSE_;
    if (!ok || written != chunk) {
      // A short write that reported success sets no error, so a fixed code stands in.
      const uint32_t error = ok ? ZrWin32::ERROR_WRITE_FAULT : ZrBase::GetLastError();
      throw SystemException(u"ZrFileSystem::File::Write: Failed.", error);
    }
    size -= chunk;
    bytes += chunk;
  }
}

void File::Flush(Stream& stream) {
  if (!ZrWin32::FlushFileBuffers(stream.Handle())) {
    throw SystemException(ZrBase::UTF8ToWideChar("ZrFileSystem::File::Flush: ::fflush failed."),
                          ZrBase::GetLastError());
  }
}

}  // namespace ZrFileSystem
