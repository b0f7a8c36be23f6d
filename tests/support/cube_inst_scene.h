// A scene for cube instances outside a test fixture too (fuzz targets,
// benchmarks): a scratch folder reachable as a drive letter with the cube
// folder "<drive>:\cubes" and the deletion staging folder, the module's key
// manager with a key of 32 bytes 'k', and the host stand-in with one report
// definition whose report instances give an object context. Needs the module
// globals.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "host/host.h"
#include "platform/base/computer_name.h"
#include "platform/encryption/key_manager.h"
#include "platform/log/log_sink.h"
#include "platform/win32/path_map.h"
#include "tests/support/cube_inst_report_instance.h"

namespace CubeInstTest {

inline constexpr GUID kDefinitionId = ZrCOM::MakeGuid("0B7E1C2D-3A4F-4B5C-8D6E-7F8091A2B3C4");
inline constexpr GUID kDefinitionVersion = ZrCOM::MakeGuid("1C8F2D3E-4B50-4C6D-9E7F-8091A2B3C4D5");

class Scene {
 public:
  Scene(char16_t drive, const std::string& under) : drive_(drive) {
    std::string pattern = under + "/cube-inst-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + under);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/cubes");
    std::filesystem::create_directories(root_ + "/.staging");
    ::setenv("CUBESERVER_TEMP", (root_ + "/.staging").c_str(), 1);
    ZrWin32::SetDriveRoot(drive_, root_);
    if (!InstallKeyManager(WriteKeyFile("key.bin", 'k'))) throw std::runtime_error("no key manager");

    CubeHost::ReportDefinitionFields definition;
    definition.info.id = kDefinitionId;
    definition.info.versionId = kDefinitionVersion;
    definition.info.name = u"Sales";
    host_.AddDefinition(std::move(definition));
    factory_ = CubeHost::MakeHostObject<ContextReportFactory>(host_.Factory());
    host_.RegisterComponent(HostComponent::kReportInstanceFactory, factory_->Unknown());
  }
  ~Scene() {
    ZrWin32::SetDriveRoot(drive_, "");
    ::unsetenv("CUBESERVER_TEMP");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  CubeHost::Host& Host() { return host_; }
  ICLYRObjectSource* ObjectSource() { return static_cast<ICLYRObjectSource*>(host_.Objects()); }
  ContextReportFactory& Factory() { return *factory_.Get(); }
  std::u16string Folder() const { return std::u16string{drive_, u':', u'\\'} + u"cubes"; }
  const std::string& Root() const { return root_; }

  // A key file of 32 bytes `fill`, readable by its owner only.
  std::string WriteKeyFile(const std::string& name, char fill) const {
    const std::string file = root_ + "/" + name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string key(32, fill);
    const bool written = fd >= 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + file);
    return file;
  }
  // Replaces the module's key manager by one over `keyFile`.
  static bool InstallKeyManager(const std::string& keyFile) {
    KeyManager::KeyManager* keyManager = nullptr;
    if (ModuleGlobalsHolder::Get() == nullptr ||
        FAILED(KeyManager::KeyManager::CreateFromKeyFile(keyFile, &keyManager, nullptr))) {
      return false;
    }
    ModuleGlobalsHolder::Get()->SetKeyManager(keyManager);
    return true;
  }

  // Makes `cube` (set up for `job`'s executed data under `cubeId`) a cube
  // whose two files, written with `keyType`, hold those data, on disk only:
  // active, data ready, clean. The first failure is returned.
  HRESULT WriteCubeFiles(CLYRCubeInst& cube, const GUID& cubeId, CubeHost::ReportInstance* job, LONG keyType,
                         std::string_view key) const {
    if (const HRESULT hr = cube.InitForJob(cubeId, job, {}, {}, 1033); FAILED(hr)) return hr;
    const auto kb = static_cast<int32_t>(job->Table() ? job->Table()->ByteCount() >> 10 : 0);
    cube.SetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB, kb);
    cube.SetField(&ZrCOMShared::CubeInfoRecord::sizeKB, kb);
    cube.SetField(&ZrCOMShared::CubeInfoRecord::cubeFilePath, GetCubeFileName(Folder(), cubeId));
    cube.SetField(&ZrCOMShared::CubeInfoRecord::serverName, ZrBase::GetComputerName());
    if (const HRESULT hr = cube.WriteCubeFile(job, GetCubeFileName(Folder(), cubeId), keyType, key, nullptr, 0);
        hr != S_OK) {
      return hr;
    }
    cube.ChangeStatus(CubeInstStatus::kActive | CubeInstStatus::kDataReady | CubeInstStatus::kInfoFileDirty |
                          CubeInstStatus::KeyTypeBits(keyType),
                      CubeInstStatus::kBeingPublished);
    return cube.Persist(keyType, key, nullptr, nullptr);
  }

  // A cube report's executed job instance with `rows` rows made from `seed`.
  ZrCOM::ComPtr<CubeHost::ReportInstance> Job(uint64_t rows, uint64_t seed) {
    CubeHost::ReportInstanceSpec spec;
    spec.executionType = ReportInstanceValue::kExecutionCubeReport;
    spec.jobId = 7;
    spec.definitionId = kDefinitionId;
    spec.dataRows = rows;
    spec.seed = seed;
    return host_.MakeReportInstance(spec);
  }

  // A new cube instance with this id in the cube folder.
  ZrCOM::ComPtr<CLYRCubeInst> NewCube(const GUID& cubeId) const {
    CComObject<CLYRCubeInst>* created = nullptr;
    if (FAILED(CLYRCubeInst::Create(&created))) throw std::bad_alloc();
    auto cube = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
    cube->SetCubeDirectory(Folder());
    cube->SetID(cubeId);
    return cube;
  }

 private:
  char16_t drive_;
  std::string root_;
  CubeHost::Host host_;
  ZrCOM::ComPtr<ContextReportFactory> factory_;
};

}  // namespace CubeInstTest
