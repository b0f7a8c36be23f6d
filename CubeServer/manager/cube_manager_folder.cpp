// CLYRCubeManager: the project folder, which holds the cube files and the
// index files: <base>\Server_<server name>_P<project GUID>.
#include <string_view>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/base/computer_name.h"
#include "platform/base/guid_text.h"

namespace {

constexpr std::u16string_view kCubeFolder = u"Cube";

// A name the project settings give for one folder: no separator, no drive,
// not "." or "..", so that it cannot lead out of the "Cube" folder.
bool IsPlainFolderName(std::u16string_view name) {
  if (name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

}  // namespace

// The base is the configured cube directory (made absolute against the
// working directory), or <working directory>\Cube\<project folder name>; it
// is created when missing. A failure leaves the cube directory as it was.
HRESULT CLYRCubeManager::hComposeCubeDirectory() {
  if (!projectSettings_) return E_UNEXPECTED;
  ZrCOM::Bstr folderName;
  const HRESULT hr = projectSettings_->GetProjectFolderName(folderName.Receive());
  if (FAILED(hr)) return hr;

  ModuleGlobals& globals = *ModuleGlobalsHolder::Get();
  if (cubeDirectory_.empty() && !IsPlainFolderName(folderName.View())) {
    globals.CubeServerError().LogRecord(
        E_INVALIDARG, ZrBase::FormatPlaceholders(u"Cube Manager: the project folder name \"%1\" is not a folder name.",
                                                 {folderName.ToU16String()}));
    return E_INVALIDARG;
  }
  const std::u16string name = u"Server_" + ZrBase::GetComputerName() + u"_P" + ZrBase::Guid2String(projectId_);
  try {
    std::u16string base;
    if (!cubeDirectory_.empty()) {
      base = ZrFileSystem::IsAbsolutePath(cubeDirectory_)
                 ? cubeDirectory_
                 : ZrFileSystem::CombinePath(ZrFileSystem::GetCurrentWorkingDirectory(), cubeDirectory_);
    } else {
      base = ZrFileSystem::CombinePath(
          ZrFileSystem::CombinePath(ZrFileSystem::GetCurrentWorkingDirectory(), kCubeFolder), folderName.View());
    }
    if (!ZrFileSystem::IsDirectory(base)) ZrFileSystem::CreateDirectory(base, true);
    cubeDirectory_ = ZrFileSystem::CombinePath(base, name);
    return S_OK;
  } catch (const ZrBase::Message&) {
    globals.CubeServerTrace().Log("Cube Manager: composing file path failed");
    return E_UNEXPECTED;
  }
}
