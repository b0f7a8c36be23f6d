/*
 * Records a pending deletion purely in a file name: the cube id is encoded there, and no function
 * here reads the content back. Write, Exists and Remove build the name through FileName, while
 * ListMarked goes the other way and parses ids out of the names it finds. The suffix is spelled in
 * FileName, in the search pattern and in kSuffix, so the three must stay equal.
 */
#include "CubeServer/manager/backup/deletion_marker.h"

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_file_replace.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/list_files.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"

namespace DeletionMarker {

namespace {
constexpr char kMark[] = "deleted";
}  // namespace

std::u16string FileName(const std::u16string& folder, const GUID& cubeId) {
  return ZrFileSystem::CombinePath(folder, ZrBase::Guid2String(cubeId)) + u".deleted";
}

bool Write(const std::u16string& folder, const GUID& cubeId) {
  const std::u16string path = FileName(folder, cubeId);
  try {
    // sizeof counts the terminating zero, so 8 - 1 = 7 bytes are written.
    CubeFileReplace::ReplaceFileContent(path, kMark, sizeof kMark - 1);
    return true;
  } catch (const ZrBase::Message& failure) {
    ModuleGlobalsHolder::Get()->CubeServerError().Log(
        "Cube Manager: the deletion mark %1 could not be written: %2", path, failure);
    return false;
  }
}

bool Exists(const std::u16string& folder, const GUID& cubeId) {
  return ZrFileSystem::Exists(FileName(folder, cubeId));
}

std::optional<std::set<GUID, GuidLessC>> ListMarked(const std::u16string& folder) {
  constexpr std::u16string_view kSuffix = u".deleted";
  std::set<GUID, GuidLessC> marked;
  try {
    const auto found = ZrFileSystem::ListFiles(ZrFileSystem::CombinePath(folder, u"*.deleted"));
    for (const std::u16string& path : *found) {
      const std::u16string name = ZrFileSystem::GetFileName(path);
      // A name no longer than the 8-character suffix holds no id, and a shorter one would wrap the
      // unsigned subtraction below.
      if (name.size() <= kSuffix.size()) continue;
      GUID cubeId{};
      if (ZrBase::String2Guid(std::u16string_view(name).substr(0, name.size() - kSuffix.size()), cubeId)) {
        marked.insert(cubeId);
      }
    }
  } catch (const ZrBase::Message&) {
    // An empty set would claim that no cube is marked; nullopt makes hPoolUnindexedCubes ask
    // Exists for each cube instead.
    return std::nullopt;
  }
  return marked;
}

void Remove(const std::u16string& folder, const GUID& cubeId) {
  ZrFileSystem::DeleteFile(FileName(folder, cubeId), nullptr);
}

}  // namespace DeletionMarker
