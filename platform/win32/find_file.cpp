/*
 * Lists a folder by taking a snapshot: FindFirstFileW reads the whole folder, keeps the names that
 * match, sorts them and returns the first. FindNextFileW only steps through that list, so files
 * created or deleted later do not change a running search. The handle is a pointer to the
 * heap-allocated list, owned by the caller until one FindClose frees it. Nothing locks the list,
 * so threads sharing a handle must take turns.
 */
#include "platform/win32/find_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/native_call.h"

namespace ZrWin32 {

// `next` is the index of the entry to hand out next; it starts a search at 1, because
// FindFirstFileW has already returned entry 0.
struct FindState {
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

namespace {

// Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61); the range test keeps other characters from
// being altered.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c | 0x20) : c; }

// The entry's kind from the directory itself when the file system tells it
// (no call per entry), else from an lstat.
DWORD EntryAttributes(int folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return FILE_ATTRIBUTE_NORMAL;
    case DT_DIR: return FILE_ATTRIBUTE_DIRECTORY;
    case DT_LNK: return FILE_ATTRIBUTE_REPARSE_POINT;
    case DT_UNKNOWN: break;
    default: return FILE_ATTRIBUTE_DEVICE;
  }
  const char* const name = entry.d_name;
  struct stat info {};
  // An entry that cannot be examined, perhaps because it was deleted since readdir, is still
  // listed, as a normal file.
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return FILE_ATTRIBUTE_NORMAL;
  if (S_ISLNK(info.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return S_ISREG(info.st_mode) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_DEVICE;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name) {
  // Greedy with one back-track point: linear in practice, even for patterns
  // made of many stars.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      // Lets the star match nothing at first and notes where to resume. For "*ab" against "aab",
      // the first 'a' matches, 'b' then fails on the second 'a', the star takes one character and
      // "ab" matches the rest. Only the latest star needs remembering, since lengthening an
      // earlier one cannot help.
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

FIND_HANDLE FindFirstFileW(std::u16string_view pattern, WIN32_FIND_DATAW* data) {
  if (data == nullptr) {
    Native::Fail(ERROR_INVALID_PARAMETER);
    return INVALID_FIND_HANDLE;
  }
  const size_t split = pattern.find_last_of(u"\\/");
  // The folder part keeps its separator, so that a pattern directly under the root gives the root
  // and not an empty path: "data\*.bin" splits into "data\" and "*.bin". A bare pattern searches
  // the current folder.
  const std::u16string_view folderPart = split == std::u16string_view::npos ? u"." : pattern.substr(0, split + 1);
  const std::u16string_view namePattern = split == std::u16string_view::npos ? pattern : pattern.substr(split + 1);
  std::string folder;
  if (!Native::MapPath(folderPart, folder)) return INVALID_FIND_HANDLE;
  // Tested here because only the folder part goes through MapPath.
  if (namePattern.find(u'\0') != std::u16string_view::npos) {
    Native::Fail(ERROR_INVALID_NAME);
    return INVALID_FIND_HANDLE;
  }

  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    const int error = errno;
    Native::Fail(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
    return INVALID_FIND_HANDLE;
  }
  auto state = std::make_unique<FindState>();
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because the work on the previous entry may have set it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    std::u16string name;
    try {
      name = ZrBase::UTF8ToWideChar(entry->d_name);
    } catch (const ZrBase::Message&) {
      // A name that is not valid UTF-8 is passed over; it does not end the listing.
      continue;
    }
    if (name.find_first_of(u"\\:") != std::u16string::npos || !MatchesWildcard(namePattern, name)) continue;
    state->entries.push_back({EntryAttributes(::dirfd(dir.get()), *entry), std::move(name)});
  }
  // A read error discards the names gathered so far, so a caller never takes a partial listing for
  // a full one.
  if (errno != 0) {
    Native::Fail(ErrorFromErrno(errno));
    return INVALID_FIND_HANDLE;
  }
  if (state->entries.empty()) {
    Native::Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_FIND_HANDLE;
  }
  // readdir gives no useful order. This one compares UTF-16 units and so respects case: "B" comes
  // before "a".
  std::sort(state->entries.begin(), state->entries.end(),
            [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) { return a.cFileName < b.cFileName; });
  *data = state->entries[0];
  state->next = 1;
  // Ownership passes to the caller here; on every earlier return the unique_ptr frees the list.
  return state.release();
}

BOOL FindNextFileW(FIND_HANDLE find, WIN32_FIND_DATAW* data) {
  if (find == INVALID_FIND_HANDLE) return Native::Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr) return Native::Fail(ERROR_INVALID_PARAMETER);
  // `next` stays put at the end, so further calls keep failing the same way, with `*data`
  // untouched.
  if (find->next >= find->entries.size()) return Native::Fail(ERROR_NO_MORE_FILES);
  *data = find->entries[find->next++];
  return TRUE_;
}

BOOL FindClose(FIND_HANDLE find) {
  if (find == INVALID_FIND_HANDLE) return Native::Fail(ERROR_INVALID_HANDLE);
  // Taking ownership frees the list at the end of the scope; the handle dangles from then on.
  std::unique_ptr<FindState> owned(find);
  return TRUE_;
}

}  // namespace ZrWin32
