/*
 * Carries out the Win32 calls that work on paths: attributes, move, delete, folders, and the
 * current and temporary paths. A call that takes a path maps it to a native one, in most cases
 * looks at the entry with lstat, so that a link is judged as itself, and then acts, turning errno
 * into the thread's last error. The two calls that return a path go the other way through
 * ToModulePath and share ReturnPath's buffer rules. MoveFileExW is the most involved: it tries a
 * rename and falls back to copy and delete between file systems.
 */
#include "platform/win32/path_api.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/native_call.h"
#include "platform/win32/path_map.h"

namespace ZrWin32 {
namespace {

constexpr mode_t kNewFolderMode = 0750;
// Must have no group or other bits, or PrivateTempFolder would refuse the folder it has just made.
// A umask can only clear bits, so it cannot upset this.
constexpr mode_t kPrivateFolderMode = 0700;

// `info` has to come from lstat; after stat, the link branch would never be taken.
DWORD AttributesOf(const std::string& native, const struct stat& info) {
  DWORD attributes = 0;
  if (S_ISLNK(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target {};
    // A link to a folder carries both bits; one to a file, or with a missing target, only the link
    // bit.
    if (::stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (!S_ISREG(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DEVICE;
  }
  // Read-only is not a stored flag here but the answer to whether this process, under its
  // effective ids, may write. Other errors, such as ENOENT for a link without a target, do not set
  // the bit.
  if (::faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EROFS || errno == EPERM)) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  // NORMAL stands only alone: a read-only regular file gives 0x1, not 0x81.
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// Renames without replacing: EEXIST when the target exists.
int RenameNoReplace(const std::string& from, const std::string& to, bool isFolder) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors can mean that the file system or kernel lacks the flag; any other is the
  // final answer.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link cannot replace; folders
  // cannot be linked, so they are checked first.
  if (isFolder) {
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
      errno = EEXIST;
      return -1;
    }
    return ::rename(from.c_str(), to.c_str());
  }
  // Linking before unlinking means the file has two names for a moment but is never without one.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  return ::unlink(from.c_str());
}

std::string BaseName(const std::string& native) {
  const size_t slash = native.find_last_of('/');
  return slash == std::string::npos ? native : native.substr(slash + 1);
}

// Copies a regular file into a temporary file beside `target`, syncs it and
// renames it into place. errno and -1 on failure, with no temporary left.
int CopyAcrossDevices(const std::string& source, const std::string& target, bool replace) {
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    // Only regular files are copied; for others the caller gets the "different device" error back.
    errno = EXDEV;
    return -1;
  }
  // Placing the temporary file in the target's folder keeps the final rename within one file
  // system. For "/a/b.bin" the template is "/a/.b.bin.XXXXXX", whose X's mkostemp overwrites in
  // the string.
  std::string temporary = Native::ParentOf(target) + "/." + BaseName(target) + ".XXXXXX";
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    errno = error;
    return -1;
  }
  std::vector<unsigned char> buffer(1 << 20);
  // mkostemp creates the file for its owner only, so the source's permission bits are set
  // explicitly. Owner, times and the set-id bits are not carried over.
  bool ok = ::fchmod(out, info.st_mode & 0777) == 0;
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A write may take only part of the block; `done` marks where the next one resumes.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  ok = ok && ::fsync(out) == 0;
  int error = errno;
  ok = (::close(out) == 0 || errno == EINTR) && ok;
  error = ok ? 0 : (error != 0 ? error : errno);
  ::close(in);
  if (ok) {
    // Without `replace`, an existing target is discovered only here, after the copying, and gives
    // EEXIST.
    ok = (replace ? ::rename(temporary.c_str(), target.c_str()) : RenameNoReplace(temporary, target, false)) == 0;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    errno = error;
    return -1;
  }
  return 0;
}

BOOL FailMove(int error, const std::string& source, const std::string& target) {
  // A missing source is judged by the source's folder, anything else by the
  // target's.
  struct stat info {};
  const std::string& judged = (error == ENOENT && ::lstat(source.c_str(), &info) != 0) ? source : target;
  return Native::FailForPath(error, judged);
}

// A path of 10 units needs room for 11: with a buffer of 10 nothing is written and 11 is returned;
// with 11 the path and its terminator are written and 10 is returned. For a non-null buffer, a
// result above `bufferLength` therefore means "too small". The callers keep 0 for failure.
DWORD ReturnPath(const std::u16string& path, DWORD bufferLength, char16_t* buffer) {
  const auto length = static_cast<DWORD>(path.size());
  if (buffer == nullptr || bufferLength <= length) return length + 1;
  std::memcpy(buffer, path.data(), path.size() * sizeof(char16_t));
  buffer[length] = u'\0';
  return length;
}

// The native staging folder, made private when missing. Empty on refusal
// (the last error is set).
std::string PrivateTempFolder() {
  std::string folder;
  if (const char* setting = std::getenv("CUBESERVER_TEMP"); setting != nullptr && *setting != '\0') {
    folder = setting;
  } else {
    // TMPDIR counts only when absolute. The user id in the name keeps users apart under a shared
    // base: id 1000 under /tmp gives "/tmp/cubeserver-1000".
    const char* base = std::getenv("TMPDIR");
    folder = (base != nullptr && *base == '/') ? base : "/tmp";
    if (folder.back() != '/') folder += '/';
    folder += "cubeserver-" + std::to_string(::geteuid());
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.front() != '/') {
    Native::Fail(ERROR_INVALID_NAME);
    return {};
  }
  // An existing entry is no error yet, since the test below judges new and found folders alike.
  // Only the last component is created; its parent must exist.
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    Native::FailForPath(errno, folder);
    return {};
  }
  struct stat info {};
  // Accepts only a real folder that belongs to this user and is closed to all others: mode 0700
  // passes, while 0750 leaves 050 under the mask and is refused. With trailing slashes removed
  // above, lstat sees a link as a link. A folder that fails is not repaired.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    Native::Fail(ERROR_ACCESS_DENIED);
    return {};
  }
  return folder;
}

}  // namespace

DWORD GetFileAttributesW(std::u16string_view path) {
  std::string native;
  if (!Native::MapPath(path, native)) return INVALID_FILE_ATTRIBUTES;
  struct stat info {};
  // A link whose target is missing still exists for this call and gets attributes.
  if (::lstat(native.c_str(), &info) != 0) {
    Native::FailForPath(errno, native);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(native, info);
}

BOOL GetFileAttributesExW(std::u16string_view path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  if (data == nullptr) return Native::Fail(ERROR_INVALID_PARAMETER);
  std::string native;
  if (!Native::MapPath(path, native)) return FALSE_;
  struct stat info {};
  if (::lstat(native.c_str(), &info) != 0) return Native::FailForPath(errno, native);
  // For folders and links st_size is not a content length, so their size is given as 0.
  const uint64_t size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  data->dwFileAttributes = AttributesOf(native, info);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE_;
}

// The source's kind decides the route, so it is looked up before anything moves. Folders never
// replace anything, whatever the flags say.
BOOL MoveFileExW(std::u16string_view source, std::u16string_view target, DWORD flags) {
  std::string from;
  std::string to;
  if (!Native::MapPath(source, from) || !Native::MapPath(target, to)) return FALSE_;
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return Native::FailForPath(errno, from);
  const bool isFolder = S_ISDIR(info.st_mode);
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;

  // A plain rename replaces a file in one step, so the target name always leads to the old or the
  // new file. Folders take the other route because rename would silently replace an empty folder.
  int result = (replace && !isFolder) ? ::rename(from.c_str(), to.c_str()) : RenameNoReplace(from, to, isFolder);
  if (result != 0 && errno == EXDEV) {
    if ((flags & MOVEFILE_COPY_ALLOWED) == 0 || !S_ISREG(info.st_mode)) return Native::Fail(ERROR_NOT_SAME_DEVICE);
    result = CopyAcrossDevices(from, to, replace);
    // The source goes only after the complete copy is in place. If it cannot be removed, the call
    // fails and both files exist.
    if (result == 0 && ::unlink(from.c_str()) != 0) return Native::FailForPath(errno, from);
  }
  if (result != 0) {
    const int error = errno;
    if (error == EEXIST || error == ENOTEMPTY) {
      return Native::Fail(isFolder && replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
    }
    // ENOTDIR can mean that the target is of another kind or that a component of a path is no
    // folder. If the target exists, it is taken as a clash of kinds; otherwise FailMove finds the
    // code.
    if (error == EISDIR || error == ENOTDIR) {
      struct stat existing {};
      if (::lstat(to.c_str(), &existing) == 0) return Native::Fail(ERROR_ACCESS_DENIED);
    }
    return FailMove(error, from, to);
  }
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
    // Best effort: some file systems cannot sync a folder; the move stands.
    const std::string targetFolder = Native::ParentOf(to);
    Native::SyncFolder(targetFolder);
    if (const std::string sourceFolder = Native::ParentOf(from); sourceFolder != targetFolder) {
      Native::SyncFolder(sourceFolder);
    }
  }
  return TRUE_;
}

// Syncing a file does not necessarily put its entry in the folder on disk; this call does that for
// names created, renamed or deleted in `folder`.
BOOL FlushFolderBuffers(std::u16string_view folder) {
  std::string native;
  if (!Native::MapPath(folder, native)) return FALSE_;
  if (Native::SyncFolder(native) != 0) return Native::FailForPath(errno, native);
  return TRUE_;
}

BOOL DeleteFileW(std::u16string_view path) {
  std::string native;
  if (!Native::MapPath(path, native)) return FALSE_;
  struct stat info {};
  if (::lstat(native.c_str(), &info) != 0) return Native::FailForPath(errno, native);
  // Folders are for RemoveDirectoryW. A link to a folder passes this test, and the unlink below
  // removes the link, not its target.
  if (S_ISDIR(info.st_mode)) return Native::Fail(ERROR_ACCESS_DENIED);
  if (::unlink(native.c_str()) != 0) return Native::FailForPath(errno, native);
  return TRUE_;
}

BOOL CreateDirectoryW(std::u16string_view path) {
  std::string native;
  if (!Native::MapPath(path, native)) return FALSE_;
  if (::mkdir(native.c_str(), kNewFolderMode) == 0) return TRUE_;
  // Any entry of that name counts, a file or a link as well as a folder.
  if (errno == EEXIST) return Native::Fail(ERROR_ALREADY_EXISTS);
  if (errno == ENOENT || errno == ENOTDIR) return Native::Fail(ERROR_PATH_NOT_FOUND);
  return Native::Fail(ErrorFromErrno(errno));
}

BOOL RemoveDirectoryW(std::u16string_view path) {
  std::string native;
  if (!Native::MapPath(path, native)) return FALSE_;
  struct stat info {};
  if (::lstat(native.c_str(), &info) != 0) return Native::FailForPath(errno, native);
  // rmdir does not accept a link, so a link to a folder is unlinked and the folder behind it stays
  // as it is. A link to anything else, or to nothing, is not a folder.
  if (S_ISLNK(info.st_mode)) {
    struct stat target {};
    if (::stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Native::Fail(ERROR_DIRECTORY);
    if (::unlink(native.c_str()) != 0) return Native::FailForPath(errno, native);
    return TRUE_;
  }
  if (!S_ISDIR(info.st_mode)) return Native::Fail(ERROR_DIRECTORY);
  if (::rmdir(native.c_str()) == 0) return TRUE_;
  // POSIX lets a file system report a folder that still has entries with either code.
  if (errno == ENOTEMPTY || errno == EEXIST) return Native::Fail(ERROR_DIR_NOT_EMPTY);
  return Native::FailForPath(errno, native);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, char16_t* buffer) {
  // With a null buffer getcwd allocates the result, which is why it is freed before the error
  // check that may return.
  char* native = ::getcwd(nullptr, 0);
  if (native == nullptr) {
    Native::Fail(ErrorFromErrno(errno));
    return 0;
  }
  std::u16string path;
  const uint32_t error = ToModulePath(native, path);
  std::free(native);
  if (error != ERROR_SUCCESS) {
    Native::Fail(error);
    return 0;
  }
  return ReturnPath(path, bufferLength, buffer);
}

// Also creates the folder when it is missing, so the path returned exists at that moment.
DWORD GetTempPathW(DWORD bufferLength, char16_t* buffer) {
  const std::string folder = PrivateTempFolder();
  if (folder.empty()) return 0;
  std::u16string path;
  if (const uint32_t error = ToModulePath(folder, path); error != ERROR_SUCCESS) {
    Native::Fail(error);
    return 0;
  }
  // The result ends in a backslash, so a caller can append a file name directly; the test avoids
  // doubling it.
  if (path.back() != u'\\') path += u'\\';
  return ReturnPath(path, bufferLength, buffer);
}

}  // namespace ZrWin32
