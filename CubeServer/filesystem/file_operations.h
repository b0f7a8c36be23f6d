// Operations on a file or folder named by a path, without a file object.
// Moving, copying, sizing, creating folders and reading the working directory
// throw ZrBase::Message; the deleting operations never throw: they return
// false and put their failures in front of `errors` when it is not null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ZrBase {
class Message;
}

namespace ZrFileSystem {

// Replaces an existing target, copies across file systems, returns when the
// move is on disk. A folder is never moved onto an existing folder.
void MoveFile(std::u16string_view source, std::u16string_view target);
// The same move without waiting for the folders: SyncFolder afterwards makes
// several moves in one folder durable at once.
void MoveFileUnsynced(std::u16string_view source, std::u16string_view target);
// Brings the folder's renames and creations to disk. Best effort, as after
// MoveFile: a file system that cannot sync a folder is not an error.
void SyncFolder(std::u16string_view folder);
// True when the file is gone; the name is free as soon as this returns true.
bool DeleteFile(std::u16string_view path, ZrBase::Message* errors);
// Copies in 16 KB blocks to a temporary file beside the target, then renames
// it over the target: a failed copy leaves the old target as it was. A copy
// onto the source itself (however spelt) copies nothing.
void CopyFile(std::u16string_view source, std::u16string_view target);
// Copies into the new file `newFile` (an existing one is an error) in 1 MiB
// blocks and flushes it to disk; nothing is renamed, so the caller moves it
// into place. A failed copy removes `newFile`. For bulk copies whose target
// is staged beside it.
void CopyFileToNew(std::u16string_view source, std::u16string_view newFile);
// The low 32 bits of the size.
uint32_t GetFileSize(std::u16string_view path);
// An existing folder is an error, but with `recursive` an existing parent
// (even one made meanwhile by another thread) is not.
void CreateDirectory(std::u16string_view path, bool recursive);
bool RemoveDirectory(std::u16string_view path, ZrBase::Message* errors);
// Deletes the folder and everything below it, depth first. A link is removed
// itself, never what it points to. True when the folder itself went.
bool DeleteDirectoryTree(std::u16string_view folder, ZrBase::Message* errors);
std::u16string GetCurrentWorkingDirectory();
// The private staging folder for deletions, ending with a separator; empty
// when there is none.
std::u16string GetTempFolder();

}  // namespace ZrFileSystem
