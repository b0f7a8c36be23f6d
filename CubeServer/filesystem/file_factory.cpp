/*
 * Builds the concrete reader or writer and hands it out through its interface; opening happens in
 * their constructors, so a failure there leaves no object behind.
 */
#include "CubeServer/filesystem/file_factory.h"

#include <memory>

#include "CubeServer/filesystem/readable_file_impl.h"
#include "CubeServer/filesystem/writeable_file_impl.h"

namespace ZrFileSystem {

ZrBase::StrongPtr<WriteableFile> CreateWriteableFile(const std::u16string& path, int32_t closeMode) {
  // Held by unique_ptr until release() passes ownership on.
  auto file = std::make_unique<WriteableFileImpl>(path, closeMode);
  return ZrBase::StrongPtr<WriteableFile>(file.release());
}

ZrBase::StrongPtr<ReadableFile> CreateReadableFile(const std::u16string& path) {
  auto file = std::make_unique<ReadableFileImpl>(path);
  return ZrBase::StrongPtr<ReadableFile>(file.release());
}

}  // namespace ZrFileSystem
