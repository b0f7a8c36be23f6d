/*
 * Turns errno results into the thread's last Windows error and a FALSE return, so that a caller
 * can map a path, make a system call and report its failure in one expression. A missing entry
 * gives one of two codes, decided by a look at its parent folder.
 */
#include "platform/win32/native_call.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

namespace ZrWin32::Native {

BOOL Fail(uint32_t error) {
  ZrBase::SetLastError(error);
  return FALSE_;
}

std::string ParentOf(const std::string& native) {
  std::string_view view = native;
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  const size_t slash = view.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(view.substr(0, slash));
}

uint32_t ErrorForPath(int error, const std::string& native) {
  if (error == ENOENT) {
    struct stat info {};
    const std::string parent = ParentOf(native);
    // ENOENT for /a/b/c means ERROR_PATH_NOT_FOUND when /a/b is absent or no folder, else only c
    // is missing.
    if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  if (error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return ErrorFromErrno(error);
}

BOOL FailForPath(int error, const std::string& native) { return Fail(ErrorForPath(error, native)); }

bool MapPath(std::u16string_view path, std::string& native) {
  const uint32_t error = ToNativePath(path, native);
  if (error == ERROR_SUCCESS) return true;
  ZrBase::SetLastError(error);
  return false;
}

int SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::fsync(fd);
  // close may change errno, and the caller needs the code that fsync left.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}

}  // namespace ZrWin32::Native
