// Fuzzes the readers of a cube's two files: the cube-info file reader of a
// fresh cube instance, and the cube-file loader (opening, decrypting, the
// version check and the host report instance reading the content).
//
// The first byte picks what the rest is:
//   bit 0  the cube file (else the cube-info file)
//   bit 1  the bytes are a stream body: the target frames them as a plain
//          block stream with a correct checksum, so that the readers meet
//          arbitrary items instead of stopping at the checksum
//   bit 2  header-only read of the cube-info file
// Otherwise the rest is the file exactly as it lies on disk (plain, partly
// encrypted, or whole-stream encrypted with the key this target installs).
//
// A reader that refuses its file must leave the cube as it was: inactive,
// not loaded, nothing handed out.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "platform/base/utf.h"
#include "platform/log/log_sink.h"
#include "platform/serialization/crc32c.h"
#include "tests/support/cube_inst_scene.h"

namespace {

constexpr GUID kCubeId = ZrCOM::MakeGuid("F0E1D2C3-B4A5-4697-8877-665544332211");

// The scene on drive F: for the whole run (the encrypted seeds were sealed
// with its key); records are kept from standard error.
struct Run {
  ZrLog::RecordCapture quiet;
  CubeInstTest::Scene scene{u'F', std::filesystem::temp_directory_path().string()};
  Run() { scene.Host().Calls().SetLogging(false); }
};

// Header, the body as given, and a trailer with the body's length and the
// checksum of everything before it.
std::string FramePlainStream(const uint8_t* body, size_t size) {
  std::string bytes = {'Z', 'R', 'B', 'S', 1, 0, 0, 0};
  bytes.append(reinterpret_cast<const char*>(body), size);
  bytes.push_back(static_cast<char>(0x7F));
  const uint64_t length = size;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(length >> (8 * i)));
  const uint32_t crc = ZrSerialization::Crc32c::Compute(bytes.data(), bytes.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(crc >> (8 * i)));
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Run run;
  run.quiet.Clear();  // the records of earlier inputs are not kept
  CubeInstTest::Scene& scene = run.scene;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool cubeFile = (mode & 1) != 0;
  const std::string bytes = (mode & 2) != 0 ? FramePlainStream(data + 1, size - 1)
                                            : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::u16string path =
      cubeFile ? GetCubeFileName(u"F:\\cubes", kCubeId) : GetCubeInfoFileName(u"F:\\cubes", kCubeId);
  WriteFile(scene.Root() + "/cubes/" + ZrBase::WideCharToUTF8(path.substr(path.rfind(u'\\') + 1)), bytes);

  ZrCOM::ComPtr<CLYRCubeInst> cube = scene.NewCube(kCubeId);
  if (cubeFile) {
    ZrCOM::ComPtr<ICLYRReportInstance> loaded;
    const HRESULT hr = cube->LoadCubeFile(scene.ObjectSource(), 0, path, loaded.Receive(), true);
    if (FAILED(hr) && loaded) std::abort();
    if (cube->GetLoadedReportInstanceRaw() != nullptr) std::abort();
  } else {
    const HRESULT hr = cube->ReadCubeInfoFile(path, (mode & 4) != 0);
    const ZrCOMShared::CubeInfoRecord record = cube->GetRecord();
    if (FAILED(hr) && (record.status != 0 || !record.name.empty() || record.cubeInstanceId != kCubeId)) std::abort();
    // No file ever makes a cube look loaded, loading or being published.
    if ((record.status & (CubeInstStatus::kLoaded | CubeInstStatus::kLoading | CubeInstStatus::kBeingPublished)) != 0) {
      std::abort();
    }
  }
  return 0;
}
