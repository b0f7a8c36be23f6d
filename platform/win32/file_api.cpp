/*
 * Carries out the Win32 file-handle calls with Linux system calls, a handle being the descriptor
 * number itself, so no table stands between the two. CreateFileW makes the handle and CloseHandle
 * ends it; the calls between them first check its range, then turn a failed system call's errno
 * into the thread's last error. Reads, writes, seeks and SetEndOfFile share one file position,
 * kept by the kernel for the open file. Transfers also pass through an optional observer, which
 * may fail or shorten them before a byte moves.
 */
#include "platform/win32/file_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "platform/win32/error_codes.h"
#include "platform/win32/io_observer.h"
#include "platform/win32/last_error.h"
#include "platform/win32/native_call.h"

namespace ZrWin32 {
namespace {

// The process umask may clear more of these bits; the mode counts only when the open creates the
// file.
constexpr mode_t kNewFileMode = 0640;

// A range test only: a number whose file was closed passes here and fails in the system call with
// EBADF. The upper bound matters because Descriptor narrows to int: 0x100000003 would otherwise be
// cut to descriptor 3, some other file.
bool ValidHandle(HANDLE file) { return file >= 0 && file <= std::numeric_limits<int>::max(); }

int Descriptor(HANDLE file) { return static_cast<int>(file); }

// CREATE_ALWAYS and TRUNCATE_EXISTING add no O_TRUNC, because CreateFileW empties the file itself
// once it knows that it is a regular one. Without read or write access the result is an O_PATH
// open, which allows queries such as fstat but no transfer, and `creation` is not looked at.
int OpenFlags(DWORD access, DWORD creation) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  const bool read = (access & GENERIC_READ) != 0;
  const bool write = (access & GENERIC_WRITE) != 0;
  if (!read && !write) return flags | O_PATH;
  flags |= read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  // Non-blocking until the regular-file test, so a FIFO cannot hang the open.
  flags |= O_NONBLOCK;
  if (creation == CREATE_NEW) flags |= O_CREAT | O_EXCL;
  if (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) flags |= O_CREAT;
  return flags;
}

// Applies the observer, if any: false when it fails the call.
bool Observe(IoCall call, DWORD& count) {
  IoObserver* observer = CurrentIoObserver();
  if (observer == nullptr) return true;
  // The observer can lower the count but not raise it: 4096 requested with a limit of 100 leaves
  // 100, while the default limit leaves 4096. The caller then moves the lowered count and still
  // reports success.
  const IoOutcome outcome = observer->OnTransfer(call, count);
  if (outcome.error != 0) {
    ZrBase::SetLastError(outcome.error);
    return false;
  }
  count = static_cast<DWORD>(std::min<uint64_t>(count, outcome.limit));
  return true;
}

// Reads errno, so it has to come straight after the failed call, before anything else can change
// it.
BOOL FailErrno() { return Native::Fail(ErrorFromErrno(errno)); }

// Converts an unsigned 64-bit range to the signed one fcntl takes. Offset 100 with length 50 stays
// 100 and 50; offset 0 with kWholeFileLength exceeds what off_t can hold and becomes length 0.
struct flock WholeRange(short type, uint64_t offset, uint64_t length) {
  // The zeroing also sets l_pid to 0, which the F_OFD commands require.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  constexpr uint64_t kMaxOff = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  range.l_start = static_cast<off_t>(std::min(offset, kMaxOff));
  // Length 0 runs to the end of every possible file.
  range.l_len = (length > kMaxOff - static_cast<uint64_t>(range.l_start)) ? 0 : static_cast<off_t>(length);
  return range;
}

}  // namespace

// Opens first and judges afterwards: the type is tested on the open descriptor, so it is the type
// of the very file the handle will use, even if the path is renamed meanwhile. Every failure after
// the open closes the descriptor before returning INVALID_HANDLE_VALUE.
HANDLE CreateFileW(std::u16string_view path, DWORD access, DWORD /*share*/, DWORD creation,
                   DWORD flagsAndAttributes) {
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) {
    Native::Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string native;
  if (!Native::MapPath(path, native)) return INVALID_HANDLE_VALUE;

  const int flags = OpenFlags(access, creation);
  int fd;
  do {
    fd = ::open(native.c_str(), flags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ENXIO: a FIFO without a reader; EEXIST from CREATE_NEW.
    const int error = errno;
    Native::Fail(error == EEXIST ? ERROR_FILE_EXISTS : Native::ErrorForPath(error, native));
    return INVALID_HANDLE_VALUE;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // A link gets this far only with `access` 0, since O_PATH with O_NOFOLLOW opens the link
    // itself; other opens of a link already failed above. When fstat fails, `info` is still zero
    // and the answer is ERROR_ACCESS_DENIED.
    const uint32_t error = S_ISLNK(info.st_mode) ? ERROR_CANT_RESOLVE_FILENAME : ERROR_ACCESS_DENIED;
    ::close(fd);
    Native::Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  // An O_PATH descriptor accepts neither F_SETFL nor ftruncate, so query-only handles skip this
  // step.
  if ((flags & O_PATH) == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    const bool cleared = status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
    // True without a system call for the modes that keep the contents. The two that empty the file
    // need GENERIC_WRITE, as ftruncate refuses a descriptor opened only for reading.
    const bool truncated =
        (creation != CREATE_ALWAYS && creation != TRUNCATE_EXISTING) || ::ftruncate(fd, 0) == 0;
    if (!cleared || !truncated) {
      // Saved because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      Native::Fail(ErrorFromErrno(error));
      return INVALID_HANDLE_VALUE;
    }
    // Only a read-ahead hint, for the whole file (length 0 means to its end); its result is
    // ignored, so it cannot fail the open.
    if ((flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return fd;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read) {
  if (read != nullptr) *read = 0;
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  if (!Observe(IoCall::Read, toRead)) return FALSE_;
  auto* bytes = static_cast<unsigned char*>(buffer);
  DWORD done = 0;
  // One read may return less than asked, and Linux moves at most 0x7ffff000 bytes a call, so the
  // loop goes on until the count is met or the file ends. End of file is a success with a smaller
  // `*read`, possibly 0.
  while (done < toRead) {
    const ssize_t n = ::read(Descriptor(file), bytes + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes read before the error are in the buffer and the position has passed them, so they
      // are reported even though the call fails.
      if (read != nullptr) *read = done;
      return FailErrno();
    }
    if (n == 0) break;  // end of file
    done += static_cast<DWORD>(n);
  }
  if (read != nullptr) *read = done;
  return TRUE_;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written) {
  if (written != nullptr) *written = 0;
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  if (!Observe(IoCall::Write, toWrite)) return FALSE_;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  DWORD done = 0;
  while (done < toWrite) {
    const ssize_t n = ::write(Descriptor(file), bytes + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, or the loop could spin without progress. It sets
    // no errno, hence the fixed code. `*written` tells how much of the data went out before the
    // failure.
    if (n <= 0) {
      if (written != nullptr) *written = done;
      return n == 0 ? Native::Fail(ERROR_WRITE_FAULT) : FailErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  return TRUE_;
}

// Works out the absolute target itself instead of leaving the sum to lseek, so that overflow and a
// negative result get different codes: from position 10, a distance of -11 gives -1 and
// ERROR_NEGATIVE_SEEK. A target beyond the end is allowed and does not lengthen the file by
// itself.
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD moveMethod) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  int whence;
  switch (moveMethod) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return Native::Fail(ERROR_INVALID_PARAMETER);
  }
  int64_t base = 0;
  if (whence != SEEK_SET) {
    const off_t from = ::lseek(Descriptor(file), 0, whence);
    if (from < 0) return FailErrno();
    base = from;
  }
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) return Native::Fail(ERROR_INVALID_PARAMETER);
  if (target < 0) return Native::Fail(ERROR_NEGATIVE_SEEK);
  const off_t result = ::lseek(Descriptor(file), static_cast<off_t>(target), SEEK_SET);
  if (result < 0) return FailErrno();
  if (newPosition != nullptr) *newPosition = result;
  return TRUE_;
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  struct stat info {};
  if (::fstat(Descriptor(file), &info) != 0) return FailErrno();
  if (size != nullptr) *size = info.st_size;
  return TRUE_;
}

BOOL FlushFileBuffers(HANDLE file) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  if (::fsync(Descriptor(file)) != 0) return FailErrno();
  return TRUE_;
}

BOOL StartFlushFileBuffers(HANDLE file) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  // The whole file: pages already on their way are not waited for.
  if (::sync_file_range(Descriptor(file), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return FailErrno();
  return TRUE_;
}

// Works both ways: at position 100 a 300-byte file is cut to 100 bytes, and a 40-byte file grows
// to 100, with bytes 40 to 99 reading as zero.
BOOL SetEndOfFile(HANDLE file) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  const off_t position = ::lseek(Descriptor(file), 0, SEEK_CUR);
  if (position < 0) return FailErrno();
  int result;
  do {
    result = ::ftruncate(Descriptor(file), position);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return FailErrno();
  return TRUE_;
}

// The system may give the same number to the next open, so a handle must not be used or closed
// again afterwards. Locks taken through the handle end when its open file description does.
BOOL CloseHandle(HANDLE file) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  // After EINTR the descriptor is closed all the same on this system.
  if (::close(Descriptor(file)) != 0 && errno != EINTR) return FailErrno();
  return TRUE_;
}

BOOL LockFileEx(HANDLE file, DWORD flags, uint64_t offset, uint64_t length) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  // Locking a range again through the same handle does not conflict: it converts the lock to the
  // new mode.
  struct flock range = WholeRange((flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? F_WRLCK : F_RDLCK, offset, length);
  const int command = (flags & LOCKFILE_FAIL_IMMEDIATELY) != 0 ? F_OFD_SETLK : F_OFD_SETLKW;
  int result;
  do {
    result = ::fcntl(Descriptor(file), command, &range);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return TRUE_;
  if (errno == EAGAIN || errno == EACCES) return Native::Fail(ERROR_LOCK_VIOLATION);
  // A shared lock needs read access, an exclusive one write access.
  if (errno == EBADF) return Native::Fail(ERROR_ACCESS_DENIED);
  return FailErrno();
}

BOOL UnlockFileEx(HANDLE file, uint64_t offset, uint64_t length) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  // Giving up a range that was not locked succeeds too. Unlocking part of a locked range leaves
  // the rest locked.
  struct flock range = WholeRange(F_UNLCK, offset, length);
  if (::fcntl(Descriptor(file), F_OFD_SETLK, &range) != 0) return FailErrno();
  return TRUE_;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  if (!ValidHandle(file)) return Native::Fail(ERROR_INVALID_HANDLE);
  if (information == nullptr) return Native::Fail(ERROR_INVALID_PARAMETER);
  struct stat info {};
  if (::fstat(Descriptor(file), &info) != 0) return FailErrno();
  const auto device = static_cast<uint64_t>(info.st_dev);
  const auto inode = static_cast<uint64_t>(info.st_ino);
  const auto size = static_cast<uint64_t>(info.st_size);
  information->dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  // Device 0x100000802 folds to 0x802 ^ 1 = 0x803, so both halves count. Two devices can fold to
  // the same number.
  information->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
  information->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  information->nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE_;
}

}  // namespace ZrWin32
