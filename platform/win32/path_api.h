// The Win32 calls that act on a file or folder by path, over POSIX calls.
// Paths are module paths (path_map.h); failures set the thread's last error.
// None of them follows a link in the last component: a link is moved,
// deleted or reported (FILE_ATTRIBUTE_REPARSE_POINT) as itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/types.h"
#include "platform/win32/file_api.h"

namespace ZrWin32 {

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

// INVALID_FILE_ATTRIBUTES on failure. A link reports REPARSE_POINT, plus
// DIRECTORY when it points to a folder; READONLY means no write access.
DWORD GetFileAttributesW(std::u16string_view path);
BOOL GetFileAttributesExW(std::u16string_view path, WIN32_FILE_ATTRIBUTE_DATA* data);
// Without MOVEFILE_REPLACE_EXISTING an existing target is ERROR_ALREADY_EXISTS.
// A folder never replaces anything (ERROR_ACCESS_DENIED). Across file systems
// a regular file is copied to a temporary file in the target's folder, synced
// and renamed into place, then the source is removed, when
// MOVEFILE_COPY_ALLOWED is given; else ERROR_NOT_SAME_DEVICE.
BOOL MoveFileExW(std::u16string_view source, std::u16string_view target, DWORD flags);
// Brings the folder's entries (renames and creations in it) to disk, as
// MOVEFILE_WRITE_THROUGH does after one move: for several moves in one folder
// made durable at once.
BOOL FlushFolderBuffers(std::u16string_view folder);
// Files and links only; a folder is ERROR_ACCESS_DENIED.
BOOL DeleteFileW(std::u16string_view path);
// Mode 0750. An existing entry is ERROR_ALREADY_EXISTS, a missing parent
// ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryW(std::u16string_view path);
// An empty folder, or a link to a folder (the link goes, not the folder).
BOOL RemoveDirectoryW(std::u16string_view path);
// The Windows buffer protocol: the length without the terminator when it
// fits in `bufferLength` units, else the length needed with it; 0 on failure.
DWORD GetCurrentDirectoryW(DWORD bufferLength, char16_t* buffer);
// The private folder for files on their way out, ending with '\': the native
// folder named by CUBESERVER_TEMP, else $TMPDIR (or /tmp) plus
// "cubeserver-<uid>". Created with mode 0700 when missing; refused
// (ERROR_ACCESS_DENIED) when it is a link, not ours, or open to others.
DWORD GetTempPathW(DWORD bufferLength, char16_t* buffer);

}  // namespace ZrWin32
