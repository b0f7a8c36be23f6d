/*
 * Builds the paths of a cube's two files and makes sure that their folder can be used. Both names
 * grow from one stem, the folder joined with the id text, so they differ only in their suffix.
 */
#include "CubeServer/cube/cube_file_names.h"

#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"

namespace {

std::u16string CubeFileStem(const std::u16string& folder, const GUID& cubeId) {
  return ZrFileSystem::CombinePath(folder, ZrBase::Guid2String(cubeId));
}

}  // namespace

std::u16string GetCubeFileName(const std::u16string& folder, const GUID& cubeId) {
  return CubeFileStem(folder, cubeId) + u".cube";
}

std::u16string GetCubeInfoFileName(const std::u16string& folder, const GUID& cubeId) {
  return CubeFileStem(folder, cubeId) + u"_info.cube";
}

HRESULT EnsureCubeBackupDirectory(const std::u16string& folder) {
  if (!ZrFileSystem::IsDirectory(folder)) {
    try {
      ZrFileSystem::CreateDirectory(folder, true);
    } catch (const ZrBase::Message& failure) {
      // Another thread may have made it meanwhile; the test below decides.
      CubeInstLog::Trace("Create %1 failed with error %2", folder, failure);
    }
  }
  // Tested whether or not a creation was tried, so an existing but read-only folder is refused
  // too. S_FALSE passes a FAILED test; callers have to compare with S_OK.
  if (ZrFileSystem::IsDirectory(folder) && ZrFileSystem::IsWritable(folder)) return S_OK;
  CubeInstLog::Trace(
      "The cube backup directory %1 could not be created. The location specified could be inaccessible or the path "
      "specified could be incorrect.",
      folder);
  return S_FALSE;
}
