/*
 * Translates paths in both directions with one process-wide table of drive roots and a UNC root. A
 * shared mutex guards the table: the setters take it exclusively, the translations share it. On
 * the way in, the prefix picks a root and the remaining components are appended once dots are
 * resolved; on the way out, the roots are compared with the native path and the matching prefix is
 * put in front. Failures are returned as Windows codes for the caller to record.
 */
#include "platform/win32/path_map.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"

namespace ZrWin32 {
namespace {

// Roots are stored as CleanRoot leaves them, absolute and with no trailing '/' except for "/"
// itself. The comparison in ToModulePath relies on that.
struct PathMapSettings {
  std::array<std::string, 26> drives;  // empty = not mapped
  std::string uncRoot;                 // empty = no UNC paths
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Valid for ASCII letters only: bit 0x20 folds the case, so 'C' and 'c' both give 2, while '['
// would give 26, past the end of the table.
int DriveIndex(char16_t letter) { return (letter | 0x20) - u'a'; }

// "/a/b/" -> "/a/b"; "/" stays. Empty when not absolute or holding NUL.
std::string CleanRoot(std::string_view root) {
  if (root.empty() || root.front() != '/' || root.find('\0') != std::string_view::npos) return {};
  std::string clean(root);
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

PathMapSettings DefaultSettings() {
  PathMapSettings settings;
  settings.drives[DriveIndex(u'C')] = "/";
  if (const char* unc = std::getenv("CUBESERVER_UNC_ROOT")) settings.uncRoot = CleanRoot(unc);
  return settings;
}

std::shared_mutex& SettingsMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// Filled from the environment on first use. Callers hold SettingsMutex for as long as they use the
// reference.
PathMapSettings& Settings() {
  static PathMapSettings settings = DefaultSettings();
  return settings;
}

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }

// Splits at either separator, dropping empty components.
std::vector<std::u16string_view> SplitComponents(std::u16string_view text) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // The loop runs one step past the end so that the last component is closed like the others. The
  // views point into `text`.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Appends the components of `rest` to `native`, resolving "." and "..".
// Rooted paths clamp ".." at the root; relative ones keep leading "..".
uint32_t AppendComponents(std::u16string_view rest, bool rooted, std::string& native) {
  // Dots are resolved on the names alone, without looking at the disk. a\..\..\b gives b below a
  // root, but ../b as a relative path.
  std::vector<std::u16string_view> kept;
  for (std::u16string_view part : SplitComponents(rest)) {
    if (part == u".") continue;
    if (part == u"..") {
      // A kept ".." is not cancelled by the next one: ..\..\x has to climb two levels.
      if (!kept.empty() && kept.back() != u"..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
      continue;
    }
    if (part.find(u':') != std::u16string_view::npos) return ERROR_INVALID_NAME;
    kept.push_back(part);
  }
  try {
    for (std::u16string_view part : kept) {
      if (!native.empty() && native.back() != '/') native += '/';
      native += ZrBase::WideCharToUTF8(part);
    }
  } catch (const ZrBase::Message&) {
    return ERROR_INVALID_NAME;  // a lone surrogate has no native spelling
  }
  // Only a relative path can end up empty, as a\.. does; it then means the working directory.
  if (native.empty()) native = ".";
  if (!kept.empty() && IsSeparator(rest.back())) native += '/';
  return ERROR_SUCCESS;
}

}  // namespace

bool SetDriveRoot(char16_t letter, std::string_view nativeRoot) {
  if (!IsAsciiLetter(letter)) return false;
  std::string clean = CleanRoot(nativeRoot);
  // An empty argument asks for removal; an empty result from any other argument means that the
  // root was refused.
  if (!nativeRoot.empty() && clean.empty()) return false;
  std::unique_lock lock(SettingsMutex());
  Settings().drives[DriveIndex(letter)] = std::move(clean);
  return true;
}

bool SetUncRoot(std::string_view nativeRoot) {
  std::string clean = CleanRoot(nativeRoot);
  if (!nativeRoot.empty() && clean.empty()) return false;
  std::unique_lock lock(SettingsMutex());
  Settings().uncRoot = std::move(clean);
  return true;
}

void ResetPathMap() {
  // Built before locking, so the environment is read outside the lock.
  PathMapSettings fresh = DefaultSettings();
  std::unique_lock lock(SettingsMutex());
  Settings() = std::move(fresh);
}

uint32_t ToNativePath(std::u16string_view path, std::string& native) {
  native.clear();
  if (path.find(u'\0') != std::u16string_view::npos) return ERROR_INVALID_NAME;
  if (path.empty()) return ERROR_PATH_NOT_FOUND;

  std::shared_lock lock(SettingsMutex());
  const PathMapSettings& settings = Settings();
  std::u16string_view rest;
  bool rooted = true;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\rest; "\\?\" and "\\.\" fall out as bad server names.
    std::u16string_view tail = path.substr(2);
    // npos is the largest value, so the minimum is the first separator of either kind, and npos
    // only when there is none.
    const size_t serverEnd = std::min(tail.find(u'\\'), tail.find(u'/'));
    const std::u16string_view server = tail.substr(0, serverEnd);
    if (server.empty() || IsDotName(server) || server == u"?" || serverEnd == std::u16string_view::npos) {
      return ERROR_INVALID_NAME;
    }
    tail = tail.substr(serverEnd + 1);
    const size_t shareEnd = std::min(tail.find(u'\\'), tail.find(u'/'));
    const std::u16string_view share = tail.substr(0, shareEnd);
    if (share.empty() || IsDotName(share)) return ERROR_INVALID_NAME;
    // Server and share do not pass through AppendComponents, so ':' is refused here.
    if (server.find(u':') != std::u16string_view::npos || share.find(u':') != std::u16string_view::npos) {
      return ERROR_INVALID_NAME;
    }
    if (settings.uncRoot.empty()) return ERROR_BAD_NETPATH;
    native = settings.uncRoot;
    try {
      for (std::u16string_view name : {server, share}) {
        if (native.back() != '/') native += '/';
        native += ZrBase::WideCharToUTF8(name);
      }
    } catch (const ZrBase::Message&) {
      return ERROR_INVALID_NAME;
    }
    // Leaving server and share out of `rest` keeps ".." below them: with the root /unc, \\n\s\..\x
    // becomes /unc/n/s/x.
    rest = shareEnd == std::u16string_view::npos ? std::u16string_view() : tail.substr(shareEnd);
  } else if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':') {
    if (path.size() == 2 || !IsSeparator(path[2])) return ERROR_INVALID_NAME;  // drive-relative
    native = settings.drives[DriveIndex(path[0])];
    if (native.empty()) return ERROR_PATH_NOT_FOUND;
    rest = path.substr(2);
  } else if (IsSeparator(path[0])) {
    native = settings.drives[DriveIndex(u'C')];
    if (native.empty()) return ERROR_PATH_NOT_FOUND;
    rest = path;
  } else {
    rooted = false;
    rest = path;
  }
  return AppendComponents(rest, rooted, native);
}

uint32_t ToModulePath(std::string_view native, std::u16string& path) {
  path.clear();
  if (native.empty() || native.front() != '/' || native.find('\0') != std::string_view::npos) {
    return ERROR_INVALID_PARAMETER;
  }
  // Holds `root` the path? Returns the remainder (without leading '/').
  auto below = [native](const std::string& root) -> std::optional<std::string_view> {
    if (root.empty()) return std::nullopt;
    if (root == "/") return native.substr(1);
    if (native.substr(0, root.size()) != root) return std::nullopt;
    if (native.size() == root.size()) return std::string_view();
    // The root must end at a component boundary, otherwise /data would claim /database.
    if (native[root.size()] != '/') return std::nullopt;
    return native.substr(root.size() + 1);
  };

  std::u16string prefix;
  std::string_view rest;
  {
    std::shared_lock lock(SettingsMutex());
    const PathMapSettings& settings = Settings();
    size_t bestLength = std::string::npos;
    for (size_t i = 0; i < settings.drives.size(); ++i) {
      const std::optional<std::string_view> remainder = below(settings.drives[i]);
      // On equal lengths the earlier letter stays. With C: at /srv and D: at /srv/cubes,
      // /srv/cubes/a becomes C:\cubes\a.
      if (remainder && settings.drives[i].size() < bestLength) {
        bestLength = settings.drives[i].size();
        prefix = {static_cast<char16_t>(u'A' + i), u':'};
        rest = *remainder;
      }
    }
    if (prefix.empty()) {
      const std::optional<std::string_view> remainder = below(settings.uncRoot);
      if (!remainder) return ERROR_PATH_NOT_FOUND;
      // One backslash is enough, because the loop below puts another before the first component:
      // n/s/a becomes \\n\s\a.
      prefix = u"\\";
      rest = *remainder;
    }
  }
  std::u16string mapped;
  try {
    mapped = ZrBase::UTF8ToWideChar(rest);
  } catch (const ZrBase::Message&) {
    return ERROR_INVALID_NAME;
  }
  // Native names may hold these characters, but in a module path they would be read as a separator
  // or a drive mark.
  if (mapped.find_first_of(u"\\:") != std::u16string::npos) return ERROR_INVALID_NAME;
  path = prefix;
  for (std::u16string_view part : SplitComponents(mapped)) {
    path += u'\\';
    path += part;
  }
  if (path.size() == 2) path += u'\\';  // a bare drive root
  // A UNC path needs both server and share, so the UNC root and the folders directly in it have no
  // module path.
  if (prefix == u"\\" && SplitComponents(mapped).size() < 2) return ERROR_PATH_NOT_FOUND;
  return ERROR_SUCCESS;
}

}  // namespace ZrWin32
