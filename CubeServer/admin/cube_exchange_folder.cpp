/*
 * Builds the exchange folder path for a definition, lists the info files in it, derives each one's
 * cube file name and creates the folder on demand. The functions share no state. Ensure turns a
 * ZrBase::Message into an HRESULT, while the listing lets it pass to the caller.
 */
#include "CubeServer/admin/cube_exchange_folder.h"

#include "CubeServer/component/module_globals.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/list_files.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"

namespace CubeExchangeFolder {

namespace {

// 32 '*' (where the cube GUID stands) and the info file's ending.
constexpr std::u16string_view kInfoFilePattern = u"********************************_info.cube";
constexpr size_t kInfoSuffixLength = 10;  // "_info.cube"

}  // namespace

std::u16string DefinitionFolder(std::u16string_view baseFolder, const GUID& definitionId) {
  return ZrFileSystem::CombinePath(baseFolder, ZrBase::Guid2String(definitionId));
}

std::unique_ptr<ZrDataType::StringCollection> ListInfoFiles(std::u16string_view folder) {
  return ZrFileSystem::ListFiles(ZrFileSystem::CombinePath(folder, kInfoFilePattern));
}

std::u16string CubeFileOf(const std::u16string& infoFile) {
  // Guards the unsigned subtraction below, which would wrap for a name under 10 characters. The
  // ending is cut by length, not compared: "AB_info.cube" has 12 characters, so 2 remain and the
  // result is "AB.cube".
  if (infoFile.size() < kInfoSuffixLength) return infoFile + u".cube";
  return infoFile.substr(0, infoFile.size() - kInfoSuffixLength) + u".cube";
}

HRESULT Ensure(const std::u16string& folder) {
  if (ZrFileSystem::IsDirectory(folder)) return S_OK;
  try {
    ZrFileSystem::CreateDirectory(folder, true);
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    // Without module globals nothing is logged, but the caller still gets kFolderFailed.
    if (ModuleGlobals* globals = ModuleGlobalsHolder::Get()) {
      globals->CubeServerError().Log("Cube export: create %1 failed with error %2", folder, failure.GetFullText());
    }
    return kFolderFailed;
  }
}

}  // namespace CubeExchangeFolder
