// The text form of a registry store (UTF-8):
//
//   ; comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Torvane\Data Sources\OrreryServer]
//   "FileLockTimeout" = dword:30
//   "Big" = qword:0x100000000
//   "Name" = sz:"text with \" \\ \n \t and \u0001 escapes"
//   "Blob" = hex:00ff10
//   @ = sz:"the key's default value"
//
// A section names a key by its root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE, HKEY_USERS or HKCR, HKCU, HKLM, HKU, in any case) and
// path; the lines below it are its values. Numbers are decimal or 0x-hex.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry_tree.h"

namespace ZrRegistry {

// Throws kErrorDamaged, naming `source` and the line, for anything that does
// not follow the form above (a value twice in a key included).
Tree ParseRegistryText(std::string_view text, std::string_view source);
std::string FormatRegistryText(const Tree& tree);

}  // namespace ZrRegistry
