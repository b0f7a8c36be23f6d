// Whole-file copy by path. The copy goes to a temporary file beside the
// target and is renamed over it only when complete and on disk, so a failed
// copy leaves the old target as it was and no partial file behind.
#include <memory>

#include "CubeServer/filesystem/file_errors.h"
#include "CubeServer/filesystem/file_identity.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/file_stream.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/filesystem/unique_name.h"
#include "platform/datatype/binary.h"
#include "platform/win32/path_api.h"

namespace ZrFileSystem {
namespace {

constexpr size_t kCopyBlock = 0x4000;
constexpr size_t kBulkCopyBlock = 0x100000;

bool TargetIsSource(const File::Stream& source, std::u16string_view target) {
  FileIdentity from;
  FileIdentity to;
  return GetHandleIdentity(source.Handle(), from) && ProbePathIdentity(target, to) == ProbeResult::kFound &&
         from == to;
}

std::u16string TemporaryBeside(std::u16string_view target) {
  return CombinePath(GetDirectoryName(target), u"~" + NewUniqueName() + u".tmp");
}

// Copies what remains of `in` into `out` in blocks of the buffer's size.
void CopyBlocks(File::Stream& in, File::Stream& out, ZrDataType::Binary& buffer) {
  const size_t block = buffer.GetCapacity();
  do {
    File::Read(in, buffer);
    if (buffer.GetSize() != 0) File::Write(out, buffer.GetData(), buffer.GetSize());
  } while (buffer.GetSize() == block);
}

}  // namespace

void CopyFile(std::u16string_view source, std::u16string_view target) {
  const std::unique_ptr<ZrDataType::Binary> buffer = ZrDataType::CreateBinary(kCopyBlock);
  File::Stream in = File::OpenStream(source, File::kRead);
  if (TargetIsSource(in, target)) return;  // however spelt, a file already holds itself

  const std::u16string temporary = TemporaryBeside(target);
  File::Stream out = File::OpenStream(temporary, File::kWriteNew);
  try {
    CopyBlocks(in, out, *buffer);
    File::Flush(out);
    out.Close();
    in.Close();
    MoveFile(temporary, target);
  } catch (...) {
    out.Close();
    ZrWin32::DeleteFileW(temporary);
    throw;
  }
}

void CopyFileToNew(std::u16string_view source, std::u16string_view newFile) {
  auto buffer = ZrDataType::Binary::Uninitialized(kBulkCopyBlock);
  File::Stream in = File::OpenStream(source, File::kRead);
  File::Stream out = File::OpenStream(newFile, File::kWriteNew);
  try {
    CopyBlocks(in, out, buffer);
    File::Flush(out);
    out.Close();
  } catch (...) {
    out.Close();
    ZrWin32::DeleteFileW(newFile);
    throw;
  }
}

}  // namespace ZrFileSystem
