// Fuzzes the import of an exchange folder's info file: the bytes are the
// info file, read by CLYRCubeInst::Import into a fresh instance beside an
// exported cube file.
//
// Whatever the bytes, the import returns a status; an accepted file gives a
// local cube with a cube id, without the bits an import drops, marked for
// its info file to be written and its definition version to be checked; and
// the staged cube file is the only file the import leaves behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "platform/base/message.h"
#include "platform/base/utf.h"

namespace {

namespace Status = CubeInstStatus;

// A scratch folder under the system's temporary folder, as module paths.
struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-import-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    native = pattern;
    std::filesystem::create_directories(native + "/cubes");
    std::ofstream(native + "/source.cube", std::ios::binary) << "exported cube file";
    module = u"C:" + ZrBase::UTF8ToWideChar(native);
    for (char16_t& unit : module) {
      if (unit == u'/') unit = u'\\';
    }
  }
  std::string native;
  std::u16string module;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folder folder;
  const std::string infoNative = folder.native + "/input_info.cube";
  std::ofstream(infoNative, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

  CComObject<CLYRCubeInst>* created = nullptr;
  if (FAILED(CLYRCubeInst::Create(&created)) || created == nullptr) std::abort();
  const auto cube = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
  std::u16string staged;
  HRESULT hr = E_FAIL;
  try {
    hr = cube->Import(folder.module + u"\\input_info.cube", folder.module + u"\\cubes", nullptr, nullptr, {}, nullptr,
                      folder.module + u"\\source.cube", nullptr, nullptr, nullptr, nullptr, &staged);
  } catch (...) {
    std::abort();  // the import answers with a status, never an exception
  }
  if (SUCCEEDED(hr)) {
    const ZrCOMShared::CubeInfoRecord r = cube->GetRecord();
    if (r.cubeInstanceId == GUID_NULL || cube->IsForeign()) std::abort();
    if ((r.status & (Status::kForeign | Status::kPersistForeign | Status::kLoaded | Status::kBeingPublished)) != 0) {
      std::abort();
    }
    if ((r.status & (Status::kInfoFileDirty | Status::kCheckDefinitionVersion)) !=
        (Status::kInfoFileDirty | Status::kCheckDefinitionVersion)) {
      std::abort();
    }
    if (staged.empty()) std::abort();
  } else if (!staged.empty()) {
    std::abort();
  }
  // Nothing but the staged copy may have come into the cube folder.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.native + "/cubes")) {
    ++files;
    std::filesystem::remove_all(entry.path());
  }
  if (files > (staged.empty() ? 0u : 1u)) std::abort();
  return 0;
}
