// Where module paths (Windows notation) land on this system. Drive letters
// map to native folders (C: is "/" unless set otherwise); UNC paths
// \\node\share\rest map to <UNC root>/node/share/rest. Both '\' and '/'
// separate. "." and ".." are resolved lexically and never climb above a drive
// or share root. Refused: NUL, device and raw prefixes (\\?\, \\.\), empty or
// dot server and share names, drive-relative forms (C:x) and ':' in a name.
// A path that begins with one separator lies on drive C:; a relative path
// stays relative to the process's working directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ZrWin32 {

// `nativeRoot` must be an absolute native folder; an empty root removes the
// letter. False for a bad letter or root.
bool SetDriveRoot(char16_t letter, std::string_view nativeRoot);
// An empty root refuses every UNC path with ERROR_BAD_NETPATH.
bool SetUncRoot(std::string_view nativeRoot);
// C: = "/", no other drive, UNC root from the environment variable
// CUBESERVER_UNC_ROOT (none when unset).
void ResetPathMap();

// Module path to native path: ERROR_SUCCESS or the Windows error code.
uint32_t ToNativePath(std::u16string_view path, std::string& native);
// Absolute native path to module path on the drive with the shortest root
// that holds it (so C: = "/" takes every path), else under the UNC root.
uint32_t ToModulePath(std::string_view native, std::u16string& path);

}  // namespace ZrWin32
