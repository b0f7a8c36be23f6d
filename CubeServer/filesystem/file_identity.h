// Which file a handle or a path stands for: volume serial number and file
// index, as the same-file tests compare them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win32/file_api.h"

namespace ZrFileSystem {

// File objects share reading, writing and deletion; the whole-file locks are
// what keeps them apart.
constexpr DWORD kShareAll = ZrWin32::FILE_SHARE_READ | ZrWin32::FILE_SHARE_WRITE | ZrWin32::FILE_SHARE_DELETE;

struct FileIdentity {
  uint32_t volume = 0;
  uint32_t indexHigh = 0;
  uint32_t indexLow = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// False with the last error set when the handle cannot be queried.
bool GetHandleIdentity(ZrWin32::HANDLE handle, FileIdentity& identity);

enum class ProbeResult { kFound, kNotOpened, kQueryFailed };
// Opens `path` without access rights (a link or a non-regular file does not
// open), reads its identity and closes it again.
ProbeResult ProbePathIdentity(std::u16string_view path, FileIdentity& identity);

}  // namespace ZrFileSystem
