/*
 * Turns one wildcard search into a collection of combined paths. The find handle goes to an owner
 * as soon as it is known to be valid, so it is closed on a throw as well; each entry is then
 * filtered and joined to the folder cut from the pattern. When a find call fails, the last error
 * tells "no match" or the end of the entries from a real failure.
 */
#include "CubeServer/filesystem/list_files.h"

#include "CubeServer/filesystem/file_errors.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/last_error.h"

namespace ZrFileSystem {
namespace {

struct FindCloser {
  void operator()(ZrWin32::FindState* find) const { ZrWin32::FindClose(find); }
};

}  // namespace

std::unique_ptr<ZrDataType::StringCollection> ListFiles(std::u16string_view pattern) {
  auto names = ZrDataType::CreateStringCollection();
  ZrWin32::WIN32_FIND_DATAW found{};
  ZrWin32::FIND_HANDLE find = ZrWin32::FindFirstFileW(pattern, &found);
  if (find == ZrWin32::INVALID_FIND_HANDLE) {
    const uint32_t error = ZrBase::GetLastError();
    if (error == ZrWin32::ERROR_FILE_NOT_FOUND || error == ZrWin32::ERROR_NO_MORE_FILES) return names;
    throw SystemException(u"Unable to find file", error);
  }
  const std::unique_ptr<ZrWin32::FindState, FindCloser> closer(find);

  // For "*.txt" the folder is ".", which CombinePath drops again, giving "a.txt"; for "C:\*" it is
  // "C:", giving "C:\a.txt".
  const std::u16string folder = GetDirectoryName(pattern);
  do {
    if (found.cFileName != u"." && found.cFileName != u"..") names->Add(CombinePath(folder, found.cFileName));
  } while (ZrWin32::FindNextFileW(find, &found));
  if (const uint32_t error = ZrBase::GetLastError(); error != ZrWin32::ERROR_NO_MORE_FILES) {
    throw SystemException(u"Unable to find file", error);
  }
  return names;
}

}  // namespace ZrFileSystem
