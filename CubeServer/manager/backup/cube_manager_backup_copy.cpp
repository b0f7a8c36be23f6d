// CLYRCubeManager::CopyIndexFiles: copies every index file of the project
// folder into another folder (the cube header dumps).
#include "CubeServer/component/module_globals.h"
#include "CubeServer/filesystem/file_identity.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/list_files.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/base/message.h"

namespace {

// Two paths that open the same file or folder; paths that cannot be probed
// are the same only when their texts are.
bool SamePlace(const std::u16string& first, const std::u16string& second) {
  if (first == second) return true;
  ZrFileSystem::FileIdentity a;
  ZrFileSystem::FileIdentity b;
  return ZrFileSystem::ProbePathIdentity(first, a) == ZrFileSystem::ProbeResult::kFound &&
         ZrFileSystem::ProbePathIdentity(second, b) == ZrFileSystem::ProbeResult::kFound && a == b;
}

}  // namespace

// The project folder itself as target copies nothing; a file is never copied
// onto itself, which would empty it.
HRESULT CLYRCubeManager::CopyIndexFiles(const std::u16string& targetFolder) {
  const std::u16string directory = cubeDirectory_;
  if (SamePlace(targetFolder, directory)) return S_OK;
  std::u16string current;
  try {
    const std::unique_ptr<ZrDataType::StringCollection> files =
        ZrFileSystem::ListFiles(ZrFileSystem::CombinePath(directory, u"*.idx"));
    for (const std::u16string& file : *files) {
      if (!ZrFileSystem::IsFile(file)) continue;
      current = file;
      const std::u16string target = ZrFileSystem::CombinePath(targetFolder, ZrFileSystem::GetFileName(file));
      if (SamePlace(file, target)) continue;
      ZrFileSystem::CopyFile(file, target);
    }
  } catch (const ZrBase::Message& failure) {
    ModuleGlobalsHolder::Get()->CubeServerError().Log(u"Cube Manager: failed to copy index file %1: %2", current,
                                                      failure.GetText());
    return E_FAIL;
  }
  return S_OK;
}
