/*
 * Translates between errno values and Windows codes by scanning one table from the top, by its
 * first column or its second. Several rows share a value on either side, so row order decides the
 * answer and a round trip need not return the starting value: ERROR_IO_DEVICE gives EIO, but EIO
 * gives ERROR_GEN_FAILURE.
 */
#include "platform/win32/error_codes.h"

#include <cerrno>
#include <iterator>

namespace ZrWin32 {
namespace {

struct ErrnoPair {
  int errnoValue;
  uint32_t error;
};

// First match wins in both directions, so the usual errno of a code comes
// first among those that share it.
constexpr ErrnoPair kErrnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENXIO, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENOENT, ERROR_NO_MORE_FILES},
    {EROFS, ERROR_WRITE_PROTECT},
    {EIO, ERROR_GEN_FAILURE},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EAGAIN, ERROR_LOCK_VIOLATION},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ENOENT, ERROR_BAD_NETPATH},
    {EHOSTUNREACH, ERROR_BAD_NETPATH},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EFAULT, ERROR_INVALID_PARAMETER},
    {EOVERFLOW, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},
    {EINVAL, ERROR_INVALID_NAME},
    {EILSEQ, ERROR_INVALID_NAME},
    {EINVAL, ERROR_NEGATIVE_SEEK},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {ENOTDIR, ERROR_DIRECTORY},
    {EIO, ERROR_IO_DEVICE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

}  // namespace

uint32_t ErrorFromErrno(int error) {
  if (error == 0) return ERROR_SUCCESS;
  // Where EWOULDBLOCK equals EAGAIN, as on Linux, the table would answer the same; this test
  // covers systems where the two differ.
  if (error == EWOULDBLOCK) return ERROR_LOCK_VIOLATION;
  for (const ErrnoPair& pair : kErrnoTable) {
    if (pair.errnoValue == error) return pair.error;
  }
  // An errno without a row still has to count as a failure, so it must not come out as
  // ERROR_SUCCESS.
  return ERROR_GEN_FAILURE;
}

int ErrnoFromError(uint32_t error) {
  // ERROR_PATH_NOT_FOUND has rows for ENOENT and ENOTDIR; the ENOENT row stands first and is the
  // answer.
  for (const ErrnoPair& pair : kErrnoTable) {
    if (pair.error == error) return pair.errnoValue;
  }
  return 0;
}

}  // namespace ZrWin32
