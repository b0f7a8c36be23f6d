// Opening file objects by path. Callers own the result and hold the file's
// lock through a guard (file_lock_guard.h).
#pragma once

#include <cstdint>
#include <string>

#include "CubeServer/filesystem/readable_file.h"
#include "CubeServer/filesystem/writeable_file.h"
#include "CubeServer/include/strong_ptr.h"

namespace ZrFileSystem {

// What a writer's destructor does with a handle that is still open.
constexpr int32_t kCloseEmpties = 0;  // empty the file, then close
constexpr int32_t kCloseDeletes = 1;  // empty, close, then delete the file
constexpr int32_t kCloseKeeps = 2;    // close only; the contents remain

// Opens for writing, creating a missing file; never truncates on opening;
// position 0. Throws ZrBase::ExceptionImpl<ZrBase::Message> when it cannot.
ZrBase::StrongPtr<WriteableFile> CreateWriteableFile(const std::u16string& path, int32_t closeMode);
// Opens an existing file for reading at position 0; throws when it cannot.
ZrBase::StrongPtr<ReadableFile> CreateReadableFile(const std::u16string& path);

}  // namespace ZrFileSystem
