/*
 * Paths are handled as lists of components: Split cuts the text at either separator, Normalise
 * drops or folds components in place, and Join writes the rest with backslashes. CombinePath
 * decides how much of the base to keep and sends everything through that chain. Empty components
 * carry meaning between the steps: one at the front marks a rooted path, two a UNC path. The
 * attribute tests bypass the chain and pass the path to Windows unchanged.
 */
#include "CubeServer/filesystem/path_helpers.h"

#include <vector>

#include "CubeServer/filesystem/file_operations.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_api.h"

namespace ZrFileSystem {
namespace {

using Components = std::vector<std::u16string>;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Every separator ends a component, empty ones included; the text after the
// last separator counts only when it is not empty.
Components Split(std::u16string_view path) {
  // "C:\a\" gives {"C:", "a"}, "\x" gives {"", "x"} and "\\srv\s" gives {"", "", "srv", "s"}.
  Components parts;
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsSeparator(path[i])) {
      parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < path.size()) parts.emplace_back(path.substr(start));
  return parts;
}

std::u16string Join(const Components& parts) {
  if (parts.size() == 2 && parts[0].empty() && parts[1].empty()) return u"\\\\";
  std::u16string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) joined += u'\\';
    joined += parts[i];
  }
  // A bare "C:" means the current folder of that drive, so the root gets its separator back:
  // "C:\a\.." shrinks to {"C:"} and becomes "C:\".
  if (joined.size() == 2 && joined[1] == u':' && IsAsciiLetter(joined[0])) joined += u'\\';
  return joined;
}

void Normalise(Components& parts, bool absolute) {
  const bool unc = parts.size() >= 2 && parts[0].empty() && parts[1].empty();
  // Index 0 may stay empty for a rooted path, 0 and 1 for a UNC path; a later empty component
  // comes from a doubled separator or from joining and is dropped.
  const size_t lastKeptEmpty = unc ? 1 : 0;
  const size_t rootIndex = unc ? 4 : 1;  // the index right under the drive or share
  bool changed = false;
  size_t i = 0;
  while (i < parts.size()) {
    const std::u16string& part = parts[i];
    if (part.empty() && i > lastKeptEmpty) {
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (part == u".") {
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    } else if (part == u".." && absolute && i == rootIndex) {
      // Nothing lies above the root, so the ".." just goes: "C:\..\x" becomes "C:\x".
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (part == u".." && i > 0 && parts[i - 1] != u".." && !parts[i - 1].empty()) {
      // A name and the ".." after it cancel out, and stepping back puts i on the component that
      // followed them. In "a\b\..\..\c" the pair b and ".." goes first, i falls to 1, and the
      // second ".." then cancels a, leaving "c".
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i - 1), parts.begin() + static_cast<std::ptrdiff_t>(i + 1));
      changed = true;
      --i;
    } else {
      // A leading ".." of a relative path also ends up here and is kept, as there is no name
      // before it to cancel.
      ++i;
    }
  }
  // "a\.." folds to nothing but still names the current folder, hence "."; an empty input changes
  // nothing and stays empty.
  if (changed && parts.empty()) parts.emplace_back(u".");
}

// C:\ for a drive path; \\srv\share for a UNC path (the whole text when it
// has no share part).
std::u16string_view RootOf(std::u16string_view absoluteBase) {
  if (absoluteBase.size() >= 2 && absoluteBase[0] == u'\\' && absoluteBase[1] == u'\\') {
    const size_t afterServer = absoluteBase.find(u'\\', 2);
    if (afterServer == std::u16string_view::npos) return absoluteBase;
    const size_t afterShare = absoluteBase.find(u'\\', afterServer + 1);
    return afterShare == std::u16string_view::npos ? absoluteBase : absoluteBase.substr(0, afterShare);
  }
  return absoluteBase.substr(0, 3);
}

std::u16string JoinNormalised(Components parts, bool absolute) {
  Normalise(parts, absolute);
  return Join(parts);
}

size_t LastSeparator(std::u16string_view path) { return path.find_last_of(u"\\/"); }

DWORD Attributes(std::u16string_view path) { return ZrWin32::GetFileAttributesW(path); }

}  // namespace

bool IsAbsolutePath(std::u16string_view path) {
  if (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == u':' && IsSeparator(path[2])) return true;
  return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
}

std::u16string GetAbsolute(std::u16string_view path) {
  if (IsAbsolutePath(path)) return std::u16string(path);
  return CombinePath(GetCurrentWorkingDirectory(), path);
}

bool IsDirectory(std::u16string_view path) {
  const DWORD attributes = Attributes(path);
  // The invalid value has all bits set, so without the first test a missing path would pass for a
  // folder.
  return attributes != ZrWin32::INVALID_FILE_ATTRIBUTES && (attributes & ZrWin32::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(std::u16string_view path) {
  const DWORD attributes = Attributes(path);
  return attributes != ZrWin32::INVALID_FILE_ATTRIBUTES && (attributes & ZrWin32::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Exists(std::u16string_view path) { return Attributes(path) != ZrWin32::INVALID_FILE_ATTRIBUTES; }

bool IsWritable(std::u16string_view path) {
  // Only the read-only attribute is looked at, not access rights, so opening the file for writing
  // can still fail after a true answer.
  const DWORD attributes = Attributes(path);
  return attributes != ZrWin32::INVALID_FILE_ATTRIBUTES && (attributes & ZrWin32::FILE_ATTRIBUTE_READONLY) == 0;
}

std::u16string CombinePath(std::u16string_view base, std::u16string_view relative) {
  if (IsAbsolutePath(relative)) return JoinNormalised(Split(relative), true);
  const bool rootRelative = !relative.empty() && IsSeparator(relative[0]);
  const bool baseAbsolute = IsAbsolutePath(base);
  if (rootRelative && !baseAbsolute) return JoinNormalised(Split(relative), false);
  // "C:\a\b" with "\x" gives {"C:"} followed by {"", "x"}; Normalise drops the empty component in
  // the middle and the result is "C:\x".
  Components parts = Split(rootRelative ? RootOf(base) : base);
  for (std::u16string& part : Split(relative)) parts.push_back(std::move(part));
  return JoinNormalised(std::move(parts), baseAbsolute);
}

std::u16string GetFileName(std::u16string_view path) {
  const size_t separator = LastSeparator(path);
  return std::u16string(separator == std::u16string_view::npos ? path : path.substr(separator + 1));
}

std::u16string GetDirectoryName(std::u16string_view path) {
  const size_t separator = LastSeparator(path);
  return separator == std::u16string_view::npos ? std::u16string(u".") : std::u16string(path.substr(0, separator));
}

}  // namespace ZrFileSystem
