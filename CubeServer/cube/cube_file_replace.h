// Rewriting a cube's file so that a crash leaves the old or the new file,
// never a torn one: the new content goes to a temporary file beside the
// target (same folder, so the rename never copies), is flushed to disk, and
// is then renamed over the target (the folder synced). Readers that opened
// the old file keep reading it whole.
#pragma once

#include <cstddef>
#include <string>

namespace CubeFileReplace {

// A temporary file, flushed to disk, that is to be renamed over its target.
struct StagedFile {
  std::u16string temp;
  std::u16string target;
};

// A fresh temporary name beside `target`: "<target>.<32 hex digits>.tmp".
// Throws ZrBase::Message when no random name can be made.
std::u16string TempPathBeside(const std::u16string& target);

// Flushes the finished file at `temp` to disk. Throws ZrBase::Message.
void FlushTempFile(const std::u16string& temp);

// Flushes the finished file at `temp` to disk and renames it over `target`.
// Throws ZrBase::Message; `temp` is left for the caller to delete.
void CommitTempFile(const std::u16string& temp, const std::u16string& target);

// Writes `size` bytes as the new content of `target` the same way. With
// `alongside` (a staged file), that file is renamed over its target first,
// just before `target`'s own rename, and one folder sync serves both when
// they share a folder. Throws ZrBase::Message; no temporary file of `target` is left
// behind (`alongside` is the caller's).
void ReplaceFileContent(const std::u16string& target, const void* data, size_t size,
                        const StagedFile* alongside = nullptr);

}  // namespace CubeFileReplace
