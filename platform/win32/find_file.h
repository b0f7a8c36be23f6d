// Listing a folder by a wildcard pattern, the Win32 way: the last component
// of the pattern may hold '*' and '?' (ASCII case-insensitive; every other
// character, '[' included, is literal); "." and ".." are found like other
// names. Names are returned in sorted order; names that hold '\' or ':', or
// that are not valid UTF-8, are never returned, because no module path could
// name them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace ZrWin32 {

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;  // of the entry itself; a link is REPARSE_POINT
  std::u16string cFileName;
};

struct FindState;
using FIND_HANDLE = FindState*;
constexpr FIND_HANDLE INVALID_FIND_HANDLE = nullptr;

// No match: ERROR_FILE_NOT_FOUND; a missing folder: ERROR_PATH_NOT_FOUND.
FIND_HANDLE FindFirstFileW(std::u16string_view pattern, WIN32_FIND_DATAW* data);
// After the last name: FALSE with ERROR_NO_MORE_FILES.
BOOL FindNextFileW(FIND_HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(FIND_HANDLE find);

// '*' any run, '?' any one unit; ASCII letters match either case.
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name);

}  // namespace ZrWin32
