/*
 * Puts new content in place through a temporary file and a final move. ReplaceFileContent runs the
 * whole sequence for bytes in memory, while CommitTempFile finishes a file that the caller has
 * already written. Errors travel as exceptions, so the move is reached only after flush and close
 * have returned.
 */
#include "CubeServer/cube/cube_file_replace.h"

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/unique_name.h"
#include "CubeServer/include/scope_guard.h"

namespace CubeFileReplace {

std::u16string TempPathBeside(const std::u16string& target) {
  return target + u"." + ZrFileSystem::NewUniqueName() + u".tmp";
}

void CommitTempFile(const std::u16string& temp, const std::u16string& target) {
  {
    // Opening never truncates; the flush commits what the writer left.
    ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file =
        ZrFileSystem::CreateWriteableFile(temp, ZrFileSystem::kCloseKeeps);
    file->Flush();
    file->Close();
  }
  ZrFileSystem::MoveFile(temp, target);
}

void ReplaceFileContent(const std::u16string& target, const void* data, size_t size) {
  const std::u16string temp = TempPathBeside(target);
  // Declared before the file object, so when a write throws, the file is released first and
  // deleted afterwards.
  auto removeTemp = MakeScopeGuard([&] { ZrFileSystem::DeleteFile(temp, nullptr); });
  {
    ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file =
        ZrFileSystem::CreateWriteableFile(temp, ZrFileSystem::kCloseDeletes);
    file->Write(data, size);
    file->Flush();
    file->Close();
  }
  ZrFileSystem::MoveFile(temp, target);
  removeTemp.Dismiss();
}

}  // namespace CubeFileReplace
