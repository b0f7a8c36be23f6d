// Moving, deleting and sizing files by path.
#include "CubeServer/filesystem/file_operations.h"

#include "CubeServer/filesystem/file_errors.h"
#include "CubeServer/filesystem/unique_name.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_api.h"

namespace ZrFileSystem {
namespace {

constexpr char16_t kMoveFailed[] = u"Failed to move file '%1' to '%2'.";
constexpr char16_t kDeleteFailed[] = u"Failed to delete file '%1'.";

bool IsRealFolder(std::u16string_view path) {
  const DWORD attributes = ZrWin32::GetFileAttributesW(path);
  return attributes != ZrWin32::INVALID_FILE_ATTRIBUTES && (attributes & ZrWin32::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & ZrWin32::FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

void MoveFileWith(std::u16string_view source, std::u16string_view target, DWORD flags) {
  if (ZrWin32::MoveFileExW(source, target, ZrWin32::MOVEFILE_REPLACE_EXISTING | ZrWin32::MOVEFILE_COPY_ALLOWED | flags)) {
    return;
  }
  ZrBase::Message failure = ServerError(kMoveFailed, ZrBase::GetLastError());
  failure << source << target;
  throw failure;
}

}  // namespace

void MoveFile(std::u16string_view source, std::u16string_view target) {
  MoveFileWith(source, target, ZrWin32::MOVEFILE_WRITE_THROUGH);
}

void MoveFileUnsynced(std::u16string_view source, std::u16string_view target) { MoveFileWith(source, target, 0); }

void SyncFolder(std::u16string_view folder) { ZrWin32::FlushFolderBuffers(folder); }

bool DeleteFile(std::u16string_view path, ZrBase::Message* errors) {
  try {
    // The file is first renamed into the private staging folder, so its name
    // is free even when the removal itself fails. The rename never copies:
    // across file systems the file is removed where it is. A folder is never
    // staged; its removal simply fails.
    std::u16string doomed(path);
    const std::u16string staging = IsRealFolder(path) ? std::u16string() : GetTempFolder();
    if (!staging.empty()) {
      std::u16string staged = staging + NewUniqueName();
      if (ZrWin32::MoveFileExW(path, staged, 0)) {
        doomed = std::move(staged);
      } else if (const uint32_t error = ZrBase::GetLastError(); error != ZrWin32::ERROR_NOT_SAME_DEVICE && errors) {
        ZrBase::Message failure = ServerError(kMoveFailed, error);
        failure << path << staged;
        errors->PrependBy(std::move(failure));
      }
    }
    if (ZrWin32::DeleteFileW(doomed)) return true;
    if (errors != nullptr) {
      ZrBase::Message failure = ServerError(kDeleteFailed, ZrBase::GetLastError());
      failure << doomed;
      errors->PrependBy(std::move(failure));
    }
    return false;
  } catch (ZrBase::Message& caught) {
    if (errors != nullptr) {
      caught.WrapBy(ServerMessage(kDeleteFailed)) << path;
      errors->PrependBy(std::move(caught));
    }
    return false;
  }
}

uint32_t GetFileSize(std::u16string_view path) {
  ZrWin32::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!ZrWin32::GetFileAttributesExW(path, &data)) {
    ZrBase::Message failure = ServerError(u"Failed to get size of file '%1'.", ZrBase::GetLastError());
    failure << path;
    throw failure;
  }
  return data.nFileSizeLow;
}

}  // namespace ZrFileSystem
