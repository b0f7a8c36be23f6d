// Rewriting a cube's file so that a crash leaves the old or the new file,
// never a torn one: the new content goes to a temporary file beside the
// target (same folder, so the rename never copies), is flushed to disk, and
// is then renamed over the target (the folder synced). Readers that opened
// the old file keep reading it whole.
#pragma once

#include <cstddef>
#include <string>

namespace CubeFileReplace {

// A temporary file, finished, that is to be renamed over its target. A
// small one may be left for ReplaceFileContent to flush (`flushed` false).
struct StagedFile {
  std::u16string temp;
  std::u16string target;
  bool flushed = true;
};

// A fresh temporary name beside `target`: "<target>.<32 hex digits>.tmp".
// Throws ZrBase::Message when no random name can be made.
std::u16string TempPathBeside(const std::u16string& target);

// Flushes the finished file at `temp` to disk. Throws ZrBase::Message.
void FlushTempFile(const std::u16string& temp);

// Stages the finished file at `temp` for ReplaceFileContent: a file of up to
// a few megabytes is only set on its way to disk (false), to be flushed with
// the file it goes alongside; a larger one is flushed now (true), before its
// writer takes the locks of that file. Throws ZrBase::Message.
bool StageTempFile(const std::u16string& temp);

// Flushes the finished file at `temp` to disk and renames it over `target`.
// Throws ZrBase::Message; `temp` is left for the caller to delete.
void CommitTempFile(const std::u16string& temp, const std::u16string& target);

// Writes `size` bytes as the new content of `target` the same way. With
// `alongside` (a staged file), that file is flushed too when it is not yet
// (after `target`'s content is written, so the disk commits both together),
// renamed over its target just before `target`'s own rename, and one folder
// sync serves both when they share a folder. Throws ZrBase::Message; no temporary file of `target` is left
// behind (`alongside` is the caller's).
void ReplaceFileContent(const std::u16string& target, const void* data, size_t size,
                        const StagedFile* alongside = nullptr);

}  // namespace CubeFileReplace
