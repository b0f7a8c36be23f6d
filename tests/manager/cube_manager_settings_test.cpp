// The project settings a manager reads at start-up, the encryption mode, and
// the run-time refresh that may only raise the count and memory limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/server_configuration.h"
#include "CubeServer/include/status_codes.h"
#include "platform/base/guid_text.h"
#include "platform/encryption/hash.h"
#include "platform/encryption/key_manager.h"
#include "tests/support/manager_fixture.h"

namespace {

using namespace ManagerTest;

// Checks how a manager turns project settings into its own fields, at Init and again when
// RefreshSettings runs. Start builds a host from the given values, initialises a manager over it
// and returns the manager, while the fixture keeps the host alive. Start-up replaces invalid
// values by defaults and logs them; a refresh takes values from the server configuration, writes
// them back to the project settings and refuses to lower two of the limits. A manager has to be
// shut down before the next Start, which replaces the host.
class CubeManagerSettingsTest : public ::testing::Test {
 protected:
  // An initialised manager over a host with `settings` on top of the defaults.
  ZrCOM::ComPtr<InspectedManager> Start(CubeHost::SettingsValues settings, HRESULT expected = S_OK) {
    CubeHost::HostOptions options;
    options.settings = std::move(settings);
    // A default inside the temp folder keeps tests that don't care about the directory from
    // creating folders elsewhere; a directory set by the test itself is kept.
    if (!options.settings.texts.contains(ProjectSetting::kCubeDirectory)) {
      options.settings.texts[ProjectSetting::kCubeDirectory] = ZrBase::UTF8ToWideChar(folder_.File("cubes"));
    }
    projectId_ = options.projectId;
    host_ = MakeHost(std::move(options));
    auto manager = MakeManager();
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(manager->Init(host_->Root()), expected);
    return manager;
  }

  ComponentTest::TempFolder folder_;
  ManagerLog log_;
  std::unique_ptr<CubeHost::Host> host_;
  GUID projectId_{};
};

const std::string kInfo = "Info";

TEST_F(CubeManagerSettingsTest, StartUpSettingsGiveTheFieldsAndTheirLogRecords) {
  using Field = std::function<int64_t(const InspectedManager&)>;
  // Each getter widens its field to int64_t, so one table can cover fields of different types.
  const Field swap = [](const InspectedManager& m) { return m.swapFactor_; };
  const Field count = [](const InspectedManager& m) { return m.maxCubeCount_.load(); };
  const Field memory = [](const InspectedManager& m) { return m.maxCubeMemoryKB_; };
  const Field quota = [](const InspectedManager& m) { return m.cubeQuotaKB_; };
  const Field frequency = [](const InspectedManager& m) { return m.indexCheckMinutes_; };
  const Field bound = [](const InspectedManager& m) { return m.indexCheckUpperBound_; };
  const Field exponent = [](const InspectedManager& m) { return m.bucketExponent_; };
  const Field option = [](const InspectedManager& m) { return m.optionWord_; };
  const Field nodeLoading = [](const InspectedManager& m) { return m.nodeLoadingOption_; };
  // Memory and quota are set in MB and held in KB: a quota of 5 becomes 5 * 1024 = 5120. A quota
  // of -1 is kept as it is, while a memory value of -2 is read as the unsigned 4294967294 before
  // it is multiplied by 1024.
  struct Row {
    LONG id;
    std::optional<LONG> value;  // absent: the host's default
    Field field;
    int64_t expected;
    // Null here is a check too: the row then demands that no record ends with " is invalid.".
    const char* invalid;  // the rejection record, or null
    // Null here only means that the record is not looked at.
    const char* inForce;  // the record of the value in force, or null
  } rows[] = {
      {36, std::nullopt, swap, 1, nullptr, "Cube Manager: Veyra sets cube swap factor to 1."},
      {36, 0, swap, 1, "Cube Manager: Cube swap factor of 0 is invalid.", "Cube Manager: Veyra sets cube swap factor to 1."},
      {36, 4, swap, 4, nullptr, "Cube Manager: Veyra sets cube swap factor to 4."},
      {37, std::nullopt, count, 1000, nullptr, "Cube Manager: Veyra sets max cube count to 1000."},
      {37, -5, count, 1000, "Cube Manager: Max cube count of -5 is invalid.", nullptr},
      {38, std::nullopt, memory, 262144, nullptr, "Cube Manager: Veyra sets max cube memory usage to 262144."},
      {38, -1, memory, 262144, "Cube Manager: Max cube memory usage of -1 is invalid.",
       "Cube Manager: Veyra sets max cube memory usage to 262144."},
      {38, 0, memory, 0, nullptr, "Cube Manager: Veyra sets max cube memory usage to 0."},
      {38, -2, memory, int64_t{0xFFFFFFFEu} * 1024, nullptr, nullptr},  // an unsigned count of MB
      {51, std::nullopt, quota, 102400, nullptr, "Cube Manager: Veyra sets cube quota to 102400."},
      {51, 0, quota, 102400, "Cube Manager: Cube quota of 0 is invalid.", "Cube Manager: Veyra sets cube quota to 102400."},
      {51, -1, quota, -1, nullptr, "Cube Manager: Veyra sets cube quota to -1."},
      {51, 5, quota, 5120, nullptr, "Cube Manager: Veyra sets cube quota to 5120."},
      {54, 0, frequency, 30, "Cube Manager: Index check frequency of 0 mins is invalid.",
       "Cube Manager: Veyra sets index check frequency to 30 mins."},
      {54, 7, frequency, 7, nullptr, "Cube Manager: Veyra sets index check frequency to 7 mins."},
      {55, -1, bound, -1, nullptr, "Cube Manager: Veyra sets index check upper bound to -1 percent."},
      {55, -2, bound, 500, "Cube Manager: Index check upper bound of -2 percent is invalid.", nullptr},
      {17, std::nullopt, exponent, 3, nullptr, "Cube Manager: Veyra sets cube cache table bucket count to 3."},
      {17, 10, exponent, 3, "Cube Manager: Cube cache table bucket count of 10 is invalid.",
       "Cube Manager: Veyra sets cube cache table bucket count to 3."},
      {17, 0, exponent, 3, "Cube Manager: Cube cache table bucket count of 0 is invalid.", nullptr},
      {17, 9, exponent, 9, nullptr, "Cube Manager: Veyra sets cube cache table bucket count to 9."},
      {43, 0x5, option, 0x5, nullptr, nullptr},
      {50, 3, nodeLoading, 3, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    // 99999 merely marks an absent value in the trace text and is never passed to the host.
    SCOPED_TRACE(testing::Message() << "setting " << row.id << " = " << (row.value ? *row.value : 99999));
    // Rows share message texts, so a record left from an earlier row could otherwise satisfy this
    // one.
    log_.Clear();
    CubeHost::SettingsValues settings;
    if (row.value) settings.numbers[row.id] = *row.value;
    auto manager = Start(settings);
    EXPECT_EQ(row.field(*manager.Get()), row.expected);
    if (row.invalid != nullptr) {
      EXPECT_TRUE(log_.Has(kInfo, row.invalid));
    } else {
      EXPECT_EQ(log_.CountEndingWith(" is invalid."), 0u);
    }
    if (row.inForce != nullptr) {
      EXPECT_TRUE(log_.Has(kInfo, row.inForce));
    }
    EXPECT_EQ(manager->Uninit(), S_OK);
  }
}

TEST_F(CubeManagerSettingsTest, TheCubeDirectoryKeepsBackslashesOnly) {
  CubeHost::SettingsValues settings;
  settings.texts[ProjectSetting::kCubeDirectory] = ZrBase::UTF8ToWideChar(folder_.File("a/b"));
  auto manager = Start(settings);
  EXPECT_EQ(manager->cubeDirectory_.find(u'/'), std::u16string::npos);
  // rfind with position 0 tests for a prefix; the manager appends the project's own folder after
  // it.
  EXPECT_EQ(manager->cubeDirectory_.rfind(ModulePath(folder_.Path() / "a" / "b"), 0), 0u);
  manager->Uninit();
}

TEST_F(CubeManagerSettingsTest, EncryptionModeComesFromTheKeyManagerOrSetting45) {
  struct Row {
    std::optional<LONG> setting;
    int32_t mode;
    bool keyed;
  } rows[] = {{std::nullopt, -3, false}, {1, -2, false}, {2, 1, true}, {3, -3, false}};
  // Unset and 3 both give mode -3, 1 gives -2, and only 2 gives mode 1 together with a partial
  // key.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    CubeHost::SettingsValues settings;
    if (row.setting) settings.numbers[ProjectSetting::kEncryptionMode] = *row.setting;
    auto manager = Start(settings);
    EXPECT_EQ(manager->encryptionMode_, row.mode);
    const std::string hash =
        ZrBase::WideCharToUTF8(ZrEncryptor::Hash::HashData(ZrBase::Guid2String(projectId_), 0));
    // The key is the 16 characters from offset 8 of the hash of the project id's text; the other
    // modes leave it empty.
    EXPECT_EQ(manager->partialEncryptionKey_, row.keyed ? hash.substr(8, 16) : std::string());
    manager->Uninit();
  }

  // With a key manager in the module globals, setting 45 is not read at all.
  KeyManager::KeyManager* keyManager = nullptr;
  ASSERT_EQ(KeyManager::KeyManager::CreateFromKeyFile(folder_.WriteKeyFile("key", 'k'), &keyManager, nullptr), S_OK);
  // The module globals are shared by the whole process, and the manager looks there during Init,
  // so the key manager has to be set before Start.
  ModuleGlobalsHolder::Get()->SetKeyManager(keyManager);
  CubeHost::SettingsValues settings;
  settings.numbers[ProjectSetting::kEncryptionMode] = 2;
  auto manager = Start(settings);
  // Setting 45 is 2, which gave mode 1 above; a result of 2 therefore comes from the key manager.
  EXPECT_EQ(manager->encryptionMode_, 2);
  EXPECT_EQ(manager->keyManager_.Get(), keyManager);
  for (const auto& call : host_->Calls().CallsOf(ICLYRProjectSettings::kName, kUnpositionedBase + 2)) {
    EXPECT_NE(call.arguments, "45");
  }
  manager->Uninit();
  // The manager's own pointer to the key manager goes first, then the globals' one, so that later
  // tests read setting 45 again.
  manager.Reset();
  ModuleGlobalsHolder::Get()->SetKeyManager(nullptr);
}

TEST_F(CubeManagerSettingsTest, AFailingSettingReadEndsTheInitialisation) {
  CubeHost::HostOptions options;
  options.settings.texts[ProjectSetting::kCubeDirectory] = ZrBase::UTF8ToWideChar(folder_.File("cubes"));
  host_ = MakeHost(std::move(options));
  host_->Calls().Fail(ICLYRProjectSettings::kName, kUnpositionedBase + 2, E_ACCESSDENIED, 3, 1);
  auto manager = MakeManager();
  // The host's error code comes back unchanged; it is not replaced by a general one.
  EXPECT_EQ(manager->Init(host_->Root()), E_ACCESSDENIED);
  EXPECT_FALSE(manager->IsInitialised());
  EXPECT_EQ(manager->Uninit(), S_OK);
}

TEST_F(CubeManagerSettingsTest, RefreshRaisesButNeverLowersCountAndMemory) {
  CubeHost::SettingsValues settings;
  settings.numbers[ProjectSetting::kMaxCubeCount] = 100;
  settings.numbers[ProjectSetting::kMaxCubeMemoryMB] = 10;
  auto manager = Start(settings);
  CubeHost::ServerConfiguration& configuration = *host_->ServerConfig();
  // The lambda captures by reference, so each call sees the configuration values set just before
  // it.
  auto refresh = [&] { return manager->RefreshSettings(nullptr, &configuration); };

  configuration.SetValue(ServerValue::kMaxCubeCount, 50);
  configuration.SetValue(ServerValue::kMaxCubeMemoryMB, 5);
  EXPECT_EQ(refresh(), S_OK);
  EXPECT_EQ(manager->maxCubeCount_, 100);
  // 10 MB from start-up is 10240 KB; the 5 MB asked for would have been 5120.
  EXPECT_EQ(manager->maxCubeMemoryKB_, 10240);
  EXPECT_TRUE(log_.Has("Error", "LyrServerProjectMaxCubeCount cannot be decreased at runtime."));
  EXPECT_TRUE(log_.Has("Error", "LyrServerProjectCubeMaxMemoryConsumption cannot be decreased at runtime."));
  // From here the stored setting is 50 while the running manager still works with 100.
  EXPECT_EQ(host_->Settings()->Setting(ProjectSetting::kMaxCubeCount), 50);  // written back all the same

  configuration.SetValue(ServerValue::kMaxCubeCount, 200);
  configuration.SetValue(ServerValue::kMaxCubeMemoryMB, -1);
  configuration.SetValue(ServerValue::kIndexCheckUpperBoundPercent, -1);
  configuration.SetValue(ServerValue::kIndexCheckMinutes, 0);
  configuration.SetValue(ServerValue::kSwapFactor, 3);
  configuration.SetValue(ServerValue::kOptionWord, 7);
  configuration.SetValue(ServerValue::kPromptDetailsOption, 1);
  configuration.SetValue(ServerValue::kCubeQuotaMB, -1);
  EXPECT_EQ(refresh(), S_OK);
  EXPECT_EQ(manager->maxCubeCount_, 200);
  // For memory, -1 means unlimited and is held as the largest int64_t, so "may only rise" remains
  // a plain comparison. The quota below keeps -1 itself.
  EXPECT_EQ(manager->maxCubeMemoryKB_, std::numeric_limits<int64_t>::max());
  // A refresh answers -1 with the default of 500, whereas start-up accepts -1 for this setting.
  EXPECT_EQ(manager->indexCheckUpperBound_, 500);
  EXPECT_EQ(manager->indexCheckMinutes_, 30);
  EXPECT_EQ(manager->swapFactor_, 3);
  EXPECT_EQ(manager->optionWord_, 7u);
  EXPECT_EQ(manager->promptDetailsOption_, 1u);
  EXPECT_EQ(manager->cubeQuotaKB_, -1);
  // The 5 is left over from the first refresh.
  EXPECT_EQ(host_->Settings()->Setting(ProjectSetting::kMaxCubeMemoryMB), 5);  // -1 is not written back
  EXPECT_EQ(host_->Settings()->Setting(ProjectSetting::kOptionWord), 7);

  // Unlimited stays unlimited; the first failing read ends the refresh and
  // keeps what was applied before it.
  configuration.SetValue(ServerValue::kMaxCubeMemoryMB, 4096);
  configuration.SetValue(ServerValue::kMaxCubeCount, 300);
  configuration.SetValue(ServerValue::kSwapFactor, 9);
  // The scripted failure falls after the count and memory reads and before the swap factor: the
  // count has become 300, but the factor is still 3 and not 9.
  host_->Calls().Fail(ICLYRServerConfiguration::kName, kUnpositionedBase + 0, E_FAIL, 3, 1);
  EXPECT_EQ(refresh(), E_FAIL);
  EXPECT_EQ(manager->maxCubeCount_, 300);
  // 4096 MB would be a decrease from unlimited, so the limit stays.
  EXPECT_EQ(manager->maxCubeMemoryKB_, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(manager->swapFactor_, 3);

  EXPECT_EQ(manager->RefreshSettings(nullptr, nullptr), E_INVALIDARG);
  manager->Uninit();
  // The configuration is still valid because host_ owns it; the refusal comes from the manager's
  // state alone.
  EXPECT_EQ(refresh(), KPL_CUBEMANANGER_NOT_INITIALIZED);
}

}  // namespace
