// The Win32 file-handle calls over POSIX descriptors. Paths are module paths
// (path_map.h). Every call sets the thread's last error on failure
// (ZrBase::GetLastError).
//
// Opening never follows a link in the last component and opens regular files
// only (a FIFO, device, folder or link gives ERROR_ACCESS_DENIED or
// ERROR_CANT_RESOLVE_FILENAME, without blocking). New files get mode 0640.
// Share modes are accepted and not enforced: the whole-file locks are what
// keeps readers and writers apart. Locks are open-file-description locks,
// held by the handle: two handles conflict even inside one process.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/types.h"

namespace ZrWin32 {

using HANDLE = intptr_t;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;

// Offset 0 and this length lock the whole file, however large it grows.
constexpr uint64_t kWholeFileLength = 0xFFFFFFFFFFFFFFFFull;

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

// `access` 0 opens for queries only (no reading or writing).
HANDLE CreateFileW(std::u16string_view path, DWORD access, DWORD share, DWORD creation, DWORD flagsAndAttributes);
// Synchronous, at the handle's position. ReadFile stops short only at the end
// of the file; WriteFile moves all bytes or fails.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written);
// A negative resulting position fails with ERROR_NEGATIVE_SEEK.
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);
BOOL FlushFileBuffers(HANDLE file);
// Starts writing the file's changed data to disk without waiting for it, so
// that a later FlushFileBuffers has less left to wait for. It commits
// nothing: only FlushFileBuffers does.
BOOL StartFlushFileBuffers(HANDLE file);
// The end of the file moves to the current position.
BOOL SetEndOfFile(HANDLE file);
BOOL CloseHandle(HANDLE file);
// A conflicting lock held through another handle is ERROR_LOCK_VIOLATION with
// LOCKFILE_FAIL_IMMEDIATELY; without it the call waits.
BOOL LockFileEx(HANDLE file, DWORD flags, uint64_t offset, uint64_t length);
BOOL UnlockFileEx(HANDLE file, uint64_t offset, uint64_t length);
// File index = inode; volume serial number = the device folded to 32 bits.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);

}  // namespace ZrWin32
