/*
 * Replaces a file as a whole: the content goes to a new file in the same folder, is synced, and
 * takes the target's name by rename. Failures before the rename takes effect remove the temporary
 * file and leave the target alone. The folder is synced last, and a failure there is not reported.
 */
#include "host/host_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace CubeHost {

namespace {

std::string Cause(int code) { return std::strerror(code); }

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part: if 4096 of 10000 bytes went out, the next round starts at the
    // remaining 5904.
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The folder's entry for the rename is made durable too.
void SyncFolder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which means the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool ReplaceHostFile(const std::filesystem::path& path, std::string_view content, std::string& error) {
  struct stat existing {};
  // lstat looks at a link itself, where stat would follow it to its target.
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    error = "cannot write " + path.string() + ": " +
            (S_ISLNK(existing.st_mode) ? "it is a link" : "it is not a regular file") + "; it is left as it is";
    return false;
  }
  static std::atomic<unsigned> serial{0};
  // The process id and serial keep simultaneous writers on separate temporary files.
  const std::filesystem::path temp =
      path.string() + "." + std::to_string(::getpid()) + "." + std::to_string(++serial) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    error = "cannot write " + path.string() + ": " + Cause(errno);
    return false;
  }
  bool done = WriteAll(fd, content) && ::fsync(fd) == 0;
  // Saved now, since close and unlink may overwrite errno before the message is built.
  int code = done ? 0 : errno;
  if (::close(fd) != 0 && done) {
    done = false;
    code = errno;
  }
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) {
    done = false;
    code = errno;
  }
  if (!done) {
    ::unlink(temp.c_str());
    error = "cannot write " + path.string() + ": " + Cause(code) + "; the old file is left as it was";
    return false;
  }
  SyncFolder(path.parent_path());
  return true;
}

}  // namespace CubeHost
