// Folders by path: creation, removal, tree deletion, the working directory
// and the staging folder of deletions.
#include <vector>

#include "CubeServer/filesystem/file_errors.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/list_files.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_api.h"

namespace ZrFileSystem {
namespace {

constexpr DWORD kPathBuffer = 260;
constexpr char16_t kRemoveFailed[] = u"Failed to delete directory '%1'.";

// `isParent`: an existing folder counts as made, since another thread may
// have made it between the test and the creation.
void CreateDirectoryStep(std::u16string_view path, bool recursive, bool isParent) {
  if (recursive) {
    const std::u16string parent = CombinePath(path, u"..");
    if (parent != path && !IsDirectory(parent)) CreateDirectoryStep(parent, true, true);
  }
  if (ZrWin32::CreateDirectoryW(path)) return;
  const uint32_t error = ZrBase::GetLastError();
  if (isParent && error == ZrWin32::ERROR_ALREADY_EXISTS && IsDirectory(path)) return;
  ZrBase::Message failure = ServerError(u"Failed to create directory '%1'.", error);
  failure << path;
  throw failure;
}

bool IsLink(std::u16string_view path) {
  const DWORD attributes = ZrWin32::GetFileAttributesW(path);
  return attributes != ZrWin32::INVALID_FILE_ATTRIBUTES && (attributes & ZrWin32::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

void CreateDirectory(std::u16string_view path, bool recursive) { CreateDirectoryStep(path, recursive, false); }

bool RemoveDirectory(std::u16string_view path, ZrBase::Message* errors) {
  if (ZrWin32::RemoveDirectoryW(path)) return true;
  if (errors != nullptr) {
    ZrBase::Message failure = ServerError(kRemoveFailed, ZrBase::GetLastError());
    failure << path;
    errors->PrependBy(std::move(failure));
  }
  return false;
}

bool DeleteDirectoryTree(std::u16string_view folder, ZrBase::Message* errors) {
  try {
    // A link is removed as itself; what it points to is never listed.
    if (IsLink(folder)) return RemoveDirectory(folder, errors);
    const std::unique_ptr<ZrDataType::StringCollection> entries = ListFiles(CombinePath(folder, u"*"));
    for (const std::u16string& entry : *entries) {
      if (IsDirectory(entry)) {
        DeleteDirectoryTree(entry, errors);
      } else {
        DeleteFile(entry, errors);
      }
    }
    return RemoveDirectory(folder, errors);
  } catch (ZrBase::Message& caught) {
    if (errors != nullptr) {
      caught.WrapBy(ServerMessage(kRemoveFailed)) << folder;
      errors->PrependBy(std::move(caught));
    }
    return false;
  }
}

std::u16string GetCurrentWorkingDirectory() {
  // Grown until the directory fits: deep working directories are legal here.
  std::vector<char16_t> buffer(kPathBuffer);
  for (;;) {
    const DWORD length = ZrWin32::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      throw SystemException(u"ZrFileSystem::GetCurrentWorkingDirectory: ::GetCurrentDirectoryW failed.",
                            ZrBase::GetLastError());
    }
    if (length < buffer.size()) return std::u16string(buffer.data(), length);
    buffer.resize(length);
  }
}

std::u16string GetTempFolder() {
  char16_t buffer[kPathBuffer];
  const DWORD length = ZrWin32::GetTempPathW(kPathBuffer, buffer);
  if (length == 0 || length >= kPathBuffer) return {};
  return std::u16string(buffer, length);
}

}  // namespace ZrFileSystem
