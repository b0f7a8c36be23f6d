// Paths in Windows notation: drive paths (X:\...) and UNC paths
// (\\server\share\...), '\' and '/' both read as separators, '\' produced.
// CombinePath, GetFileName, GetDirectoryName and IsAbsolutePath are lexical
// and never touch the file system; the attribute tests ask it about one path
// and answer false on any failure.
#pragma once

#include <string>
#include <string_view>

namespace ZrFileSystem {

// A letter, ':' and a separator (X:\ or X:/), or a text that begins with two
// backslashes. Everything else is relative (C:, C:x, \x, //srv/s).
bool IsAbsolutePath(std::u16string_view path);
// The path itself when absolute, else joined to the working directory.
// Throws when the working directory cannot be read.
std::u16string GetAbsolute(std::u16string_view path);
bool IsDirectory(std::u16string_view path);
bool IsFile(std::u16string_view path);
bool Exists(std::u16string_view path);
// Exists and may be written (a folder counts too).
bool IsWritable(std::u16string_view path);

// Joins `base` and `relative` and removes ".", ".." and empty components
// lexically. An absolute `relative` replaces the base; one that begins with a
// separator replaces all of an absolute base but its drive or share root.
std::u16string CombinePath(std::u16string_view base, std::u16string_view relative);
// The text after the last separator; the whole text when there is none.
std::u16string GetFileName(std::u16string_view path);
// The text before the last separator; "." when there is none.
std::u16string GetDirectoryName(std::u16string_view path);

}  // namespace ZrFileSystem
