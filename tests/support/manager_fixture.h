// What the cube manager's tests share: a manager whose fields a test reads, a
// host whose cube folders live in a temporary folder, the log records of the
// manager's routers, and a server-wide memory limit for the registration.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/manager/cube_manager.h"
#include "host/host.h"
#include "platform/base/utf.h"
#include "platform/com/com_object.h"
#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "platform/registry/registry.h"
#include "tests/support/component_temp_folder.h"

namespace ManagerTest {

// The manager with its fields open to the tests.
class InspectedManager : public CLYRCubeManager {
 public:
  using CLYRCubeManager::backupDelaySeconds_;
  using CLYRCubeManager::backupThread_;
  using CLYRCubeManager::backupThreadAlive_;
  using CLYRCubeManager::bucketExponent_;
  using CLYRCubeManager::checkDuplicateCubes_;
  using CLYRCubeManager::clusterLevelQuota_;
  using CLYRCubeManager::clusterService_;
  using CLYRCubeManager::connectionReferenceId_;
  using CLYRCubeManager::cubeDirectory_;
  using CLYRCubeManager::cubeQuotaKB_;
  using CLYRCubeManager::cubeUpgradeSetting_;
  using CLYRCubeManager::encryptionMode_;
  using CLYRCubeManager::evaluationUnits_;
  using CLYRCubeManager::firstUnit_;
  using CLYRCubeManager::indexCheckMinutes_;
  using CLYRCubeManager::indexCheckUpperBound_;
  using CLYRCubeManager::keyManager_;
  using CLYRCubeManager::localeMode_;
  using CLYRCubeManager::lookupTable_;
  using CLYRCubeManager::maxCubeCount_;
  using CLYRCubeManager::maxCubeMemoryKB_;
  using CLYRCubeManager::nodeLoadingOption_;
  using CLYRCubeManager::objectSource_;
  using CLYRCubeManager::optionWord_;
  using CLYRCubeManager::partialEncryptionKey_;
  using CLYRCubeManager::poolTable_;
  using CLYRCubeManager::projectConnectionCount_;
  using CLYRCubeManager::projectConnectionIds_;
  using CLYRCubeManager::projectLocale_;
  using CLYRCubeManager::projectName_;
  using CLYRCubeManager::projectSettings_;
  using CLYRCubeManager::promptDetailsOption_;
  using CLYRCubeManager::registeredInGlobals_;
  using CLYRCubeManager::secondUnit_;
  using CLYRCubeManager::swapFactor_;
};

inline ZrCOM::ComPtr<InspectedManager> MakeManager() {
  CComObject<InspectedManager>* created = nullptr;
  EXPECT_EQ(CComObject<InspectedManager>::CreateInstance(&created), S_OK);
  return ZrCOM::ComPtr<InspectedManager>(created);
}

// A host whose settings are the given ones, with the cube directory (setting
// 39) in `folder` unless the settings name one.
inline std::unique_ptr<CubeHost::Host> MakeHost(CubeHost::HostOptions options) {
  std::unique_ptr<CubeHost::Host> host;
  std::string error;
  EXPECT_EQ(CubeHost::Host::Create(std::move(options), host, error), S_OK) << error;
  return host;
}

// The Windows-notation form the module gives a POSIX folder.
inline std::u16string ModulePath(const std::filesystem::path& path) {
  std::u16string text = u"C:" + ZrBase::UTF8ToWideChar(path.string());
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

// Log records of the manager's routers, with the info routers switched on.
class ManagerLog {
 public:
  ManagerLog() : configuration_("Cube Server:Info,COM:Error") {}

  bool Has(const std::string& level, const std::string& text) const {
    const auto records = capture_.GetRecords();
    return std::any_of(records.begin(), records.end(),
                       [&](const ZrLog::Record& r) { return r.level == level && r.text == text; });
  }
  size_t Count(const std::string& text) const {
    const auto records = capture_.GetRecords();
    return static_cast<size_t>(
        std::count_if(records.begin(), records.end(), [&](const ZrLog::Record& r) { return r.text == text; }));
  }
  size_t CountEndingWith(const std::string& tail) const {
    const auto records = capture_.GetRecords();
    return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const ZrLog::Record& r) {
      return r.text.size() >= tail.size() && r.text.compare(r.text.size() - tail.size(), tail.size(), tail) == 0;
    }));
  }
  void Clear() { capture_.Clear(); }

 private:
  ZrLog::ScopedConfiguration configuration_;
  ZrLog::RecordCapture capture_;
};

// Rebuilds the module globals over a registry store that holds the given
// values under the server key, and puts plain globals back afterwards.
class ScopedServerRegistry {
 public:
  struct DwordValue {
    std::u16string name;
    uint32_t value;
  };
  explicit ScopedServerRegistry(const std::vector<DwordValue>& values)
      : store_(std::make_unique<ZrRegistry::ScopedStore>(ZrRegistry::Store::CreateInMemory())) {
    auto key = ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_LOCAL_MACHINE, kServerRegistryKey, true);
    for (const DwordValue& value : values) key->SetDWORD(value.name, value.value);
    ModuleGlobalsHolder::Release();
    ModuleGlobalsHolder::Acquire();
  }
  ~ScopedServerRegistry() {
    ModuleGlobalsHolder::Release();
    store_.reset();
    ModuleGlobalsHolder::Acquire();
  }
  ScopedServerRegistry(const ScopedServerRegistry&) = delete;
  ScopedServerRegistry& operator=(const ScopedServerRegistry&) = delete;

 private:
  std::unique_ptr<ZrRegistry::ScopedStore> store_;
};

}  // namespace ManagerTest
