#include "CubeServer/cube/cube_file_replace.h"

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/filesystem/unique_name.h"
#include "CubeServer/include/scope_guard.h"

namespace CubeFileReplace {

std::u16string TempPathBeside(const std::u16string& target) {
  return target + u"." + ZrFileSystem::NewUniqueName() + u".tmp";
}

void FlushTempFile(const std::u16string& temp) {
  // Opening never truncates; the flush commits what the writer left.
  ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file =
      ZrFileSystem::CreateWriteableFile(temp, ZrFileSystem::kCloseKeeps);
  file->Flush();
  file->Close();
}

bool StageTempFile(const std::u16string& temp) {
  // Flushing a file this small takes about as long as the disk's commit of
  // the file beside it; done together they share one wait.
  constexpr int64_t kFlushedAlongsideBytes = int64_t{4} << 20;
  ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file =
      ZrFileSystem::CreateWriteableFile(temp, ZrFileSystem::kCloseKeeps);
  const bool flushNow = file->GetSize() > kFlushedAlongsideBytes;
  if (flushNow) {
    file->Flush();
  } else {
    file->StartFlush();
  }
  file->Close();
  return flushNow;
}

void CommitTempFile(const std::u16string& temp, const std::u16string& target) {
  FlushTempFile(temp);
  ZrFileSystem::MoveFile(temp, target);
}

void ReplaceFileContent(const std::u16string& target, const void* data, size_t size, const StagedFile* alongside) {
  const std::u16string temp = TempPathBeside(target);
  auto removeTemp = MakeScopeGuard([&] { ZrFileSystem::DeleteFile(temp, nullptr); });
  {
    ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file =
        ZrFileSystem::CreateWriteableFile(temp, ZrFileSystem::kCloseDeletes);
    file->Write(data, size);
    if (alongside != nullptr && !alongside->flushed) FlushTempFile(alongside->temp);
    file->Flush();
    file->Close();
  }
  if (alongside == nullptr) {
    ZrFileSystem::MoveFile(temp, target);
  } else {
    // Both contents are on disk already; each rename leaves its file old or
    // new, and the folder sync makes both renames durable.
    ZrFileSystem::MoveFileUnsynced(alongside->temp, alongside->target);
    ZrFileSystem::MoveFileUnsynced(temp, target);
    const std::u16string folder = ZrFileSystem::GetDirectoryName(target);
    ZrFileSystem::SyncFolder(folder);
    if (const std::u16string other = ZrFileSystem::GetDirectoryName(alongside->target); other != folder) {
      ZrFileSystem::SyncFolder(other);
    }
  }
  removeTemp.Dismiss();
}

}  // namespace CubeFileReplace
