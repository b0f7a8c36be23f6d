// Helpers of the Win32 stand-in's implementation (not for module code).
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace ZrWin32::Native {

// Sets the last error and returns FALSE.
BOOL Fail(uint32_t error);
// The Windows code for errno after a call on `native`: a missing entry is
// ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
uint32_t ErrorForPath(int error, const std::string& native);
BOOL FailForPath(int error, const std::string& native);
// Maps a module path; on failure sets the last error and returns false.
bool MapPath(std::u16string_view path, std::string& native);
// The folder part of a native path ("." for a bare name).
std::string ParentOf(const std::string& native);
// fsync of a folder, so that a rename or creation in it is on disk.
int SyncFolder(const std::string& folder);

}  // namespace ZrWin32::Native
