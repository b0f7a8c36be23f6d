// What the cube-instance tests share: the module globals over an in-memory
// registry (with a file-lock time-out) and a key manager, a scratch folder
// reachable as drive K: with the cube folder K:\cubes, the host stand-in whose
// report-instance factory hands out instances with an object context, a test
// double of the manager's services that counts memory reservations, the
// message keys raised through the error routine, and cubes filled from a
// host report instance's real table.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/cube_manager_services.h"
#include "host/host.h"
#include "platform/base/computer_name.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "platform/encryption/key_manager.h"
#include "platform/log/log_sink.h"
#include "platform/registry/registry.h"
#include "platform/resource/message_catalogue.h"
#include "platform/win32/path_map.h"
#include "tests/support/cube_inst_scene.h"
#include "tests/support/message_key_recorder.h"
#include "tests/support/wait_for.h"

namespace CubeInstTest {

inline constexpr char kPartialKey[] = "0123456789ABCDEF";

using TestSupport::WaitFor;

inline GUID CubeId(uint32_t n) { return GUID{0xC0BE0000u + n, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 1}}; }

// Records the message keys the error routine looks up.
class KeyRecorder : public TestSupport::MessageKeyRecorder {
 public:
  KeyRecorder() : MessageKeyRecorder(u"%1") {}
};

// The manager's services as a test double: reservations are counted (and
// can be refused), page-ins load through the given object source.
class FakeManagerServices : public ICLYRCubeManagerServices {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_OF<ICLYRCubeManagerServices>()) {
      *object = static_cast<ICLYRCubeManagerServices*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The double lives on the test's stack.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT ReserveMemUsage(CLYRCubeInst*, bool) override {
    ++reserveCalls;
    if (reserveResult != S_OK) return reserveResult;
    ++reserved;
    return S_OK;
  }
  bool ReleaseMemUsage(CLYRCubeInst*) override {
    ++released;
    return true;
  }
  HRESULT hInitServerCollationLocale() override { return S_OK; }
  HRESULT PageInCubeInst(CLYRCubeInst* instance, ICLYRReportInstance** reportInstance, bool allowSwap,
                         bool startList, const GUID&, const GUID&) override {
    ++pageIns;
    lastStartList = startList;
    return instance->Load(objectSource, 0, reportInstance, this, allowSwap);
  }
  HRESULT hLoadRemoteCubeInfo(const GUID& cubeId, const std::u16string& folder) override {
    std::lock_guard<std::mutex> guard(mutex);
    remoteLoads.emplace_back(cubeId, folder);
    return S_OK;
  }

  // Reservations still held: what a loaded cube keeps.
  int Held() const { return reserved - released; }

  ICLYRObjectSource* objectSource = nullptr;
  std::atomic<HRESULT> reserveResult{S_OK};
  std::atomic<int> reserveCalls{0};
  std::atomic<int> reserved{0};
  std::atomic<int> released{0};
  std::atomic<int> pageIns{0};
  std::atomic<bool> lastStartList{false};
  std::mutex mutex;
  std::vector<std::pair<GUID, std::u16string>> remoteLoads;
};

// Module globals built over a registry that holds the file-lock time-out;
// the module's own plain globals come back afterwards.
class GlobalsOverRegistry {
 public:
  explicit GlobalsOverRegistry(uint32_t fileLockTimeoutSeconds)
      : installed_(std::make_unique<ZrRegistry::ScopedStore>(ZrRegistry::Store::CreateInMemory())) {
    auto key = ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_LOCAL_MACHINE, kServerRegistryKey, true);
    key->SetDWORD(kFileLockTimeoutValue, fileLockTimeoutSeconds);
    // The module's own hold is given back so the globals are built again
    // over this registry.
    ModuleGlobalsHolder::Release();
    ModuleGlobalsHolder::Acquire();
  }
  ~GlobalsOverRegistry() {
    ModuleGlobalsHolder::Release();
    installed_.reset();
    ModuleGlobalsHolder::Acquire();
  }
  GlobalsOverRegistry(const GlobalsOverRegistry&) = delete;
  GlobalsOverRegistry& operator=(const GlobalsOverRegistry&) = delete;

 private:
  std::unique_ptr<ZrRegistry::ScopedStore> installed_;
};

// The set-up of one test: globals, the scene on drive K:, the recorded keys.
class Environment {
 public:
  explicit Environment(uint32_t fileLockTimeoutSeconds = 30)
      : globals_(fileLockTimeoutSeconds), scene_(u'K', std::filesystem::temp_directory_path().string()) {
    ModuleGlobalsHolder::Get()->ComError().SetCatalogue(keys_);
    manager.objectSource = ObjectSource();
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  CubeHost::Host& Host() { return scene_.Host(); }
  ICLYRObjectSource* ObjectSource() { return scene_.ObjectSource(); }
  ContextReportFactory& Factory() { return scene_.Factory(); }
  KeyRecorder& Keys() { return *keys_; }
  ZrLog::RecordCapture& Records() { return capture_; }
  std::u16string Folder() const { return scene_.Folder(); }
  std::string Native(const std::string& relative = "") const {
    return relative.empty() ? scene_.Root() + "/cubes" : scene_.Root() + "/cubes/" + relative;
  }
  std::string NativeOf(const std::u16string& modulePath) const {
    std::string rest = ZrBase::WideCharToUTF8(modulePath.substr(3));
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    return scene_.Root() + "/" + rest;
  }
  std::string ReadNative(const std::string& nativePath) const {
    std::ifstream in(nativePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteNative(const std::string& nativePath, const std::string& bytes) const {
    std::ofstream(nativePath, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Temporary files left in the cube folder or its tmp folders.
  std::vector<std::string> StrayFiles() const {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Native())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.find(".tmp") != std::string::npos) stray.push_back(name);
      if (entry.is_regular_file() && entry.path().parent_path().filename().string().rfind("tmp", 0) == 0) {
        stray.push_back(name);
      }
    }
    return stray;
  }

  std::string WriteKeyFile(const std::string& name, char fill) const { return scene_.WriteKeyFile(name, fill); }
  void InstallKeyManager(const std::string& keyFile) { ASSERT_TRUE(Scene::InstallKeyManager(keyFile)); }

  ZrCOM::ComPtr<CubeHost::ReportInstance> Job(uint64_t rows, uint64_t seed) { return scene_.Job(rows, seed); }
  // The same job as the cube report's own instance with an object context
  // (what publishing reads).
  ZrCOM::ComPtr<ContextReportInstance> ContextJob(uint64_t rows, uint64_t seed) {
    return CubeHost::MakeHostObject<ContextReportInstance>(Job(rows, seed).Get());
  }
  ZrCOM::ComPtr<CLYRCubeInst> NewCube(const GUID& cubeId) { return scene_.NewCube(cubeId); }

  // A cube whose two files (written with `keyType`) hold `job`'s data, on
  // disk only: active, data ready, clean.
  ZrCOM::ComPtr<CLYRCubeInst> FiledCube(const GUID& cubeId, CubeHost::ReportInstance* job, LONG keyType) {
    ZrCOM::ComPtr<CLYRCubeInst> cube = NewCube(cubeId);
    EXPECT_EQ(scene_.WriteCubeFiles(*cube.Get(), cubeId, job, keyType, kPartialKey), S_OK);
    return cube;
  }
  // The same, loaded into memory through the manager double.
  ZrCOM::ComPtr<CLYRCubeInst> LoadedCube(const GUID& cubeId, CubeHost::ReportInstance* job, LONG keyType) {
    ZrCOM::ComPtr<CLYRCubeInst> cube = FiledCube(cubeId, job, keyType);
    EXPECT_EQ(cube->Load(ObjectSource(), 0, nullptr, &manager, false), S_OK);
    return cube;
  }

  // The table of the report instance a loaded cube holds.
  static std::shared_ptr<const CubeHost::CubeTable> LoadedTable(CLYRCubeInst& cube) {
    auto* loaded = static_cast<ContextReportInstance*>(cube.GetLoadedReportInstanceRaw());
    return loaded == nullptr ? nullptr : loaded->Inner()->Table();
  }

  FakeManagerServices manager;

 private:
  ZrLog::RecordCapture capture_;
  GlobalsOverRegistry globals_;
  Scene scene_;
  std::shared_ptr<KeyRecorder> keys_ = std::make_shared<KeyRecorder>();
};

}  // namespace CubeInstTest
