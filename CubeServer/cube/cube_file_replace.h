// Rewriting a cube's file so that a crash leaves the old or the new file,
// never a torn one: the new content goes to a temporary file beside the
// target (same folder, so the rename never copies), is flushed to disk, and
// is then renamed over the target (the folder synced). Readers that opened
// the old file keep reading it whole.
#pragma once

#include <cstddef>
#include <string>

namespace CubeFileReplace {

// A fresh temporary name beside `target`: "<target>.<32 hex digits>.tmp".
// Throws ZrBase::Message when no random name can be made.
std::u16string TempPathBeside(const std::u16string& target);

// Flushes the finished file at `temp` to disk and renames it over `target`.
// Throws ZrBase::Message; `temp` is left for the caller to delete.
void CommitTempFile(const std::u16string& temp, const std::u16string& target);

// Writes `size` bytes as the new content of `target` the same way. Throws
// ZrBase::Message; no temporary file is left behind.
void ReplaceFileContent(const std::u16string& target, const void* data, size_t size);

}  // namespace CubeFileReplace
