// A manager's start and shut-down: the project folder, the host's objects it
// binds, the module globals' table, the processing units, the registry
// values, and that Uninit leaves no thread and no host object behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "CubeServer/include/general_cube_info_interfaces.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/server_object.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/tables/collation_locale.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "host/cluster_service.h"
#include "platform/base/computer_name.h"
#include "platform/base/guid_text.h"
#include "platform/perfmon/performance_monitor.h"
#include "tests/support/manager_fixture.h"

namespace {

using namespace ManagerTest;
namespace fs = std::filesystem;

// Starts and stops managers over a host and checks both what Init fills in and what Uninit takes
// away. The fixture works inside a temp folder, and its Host method keeps the project id from
// which the expected folder names and log texts are built. Leaks show up by comparing figures
// taken before Init with those after Uninit: threads listed under /proc/self/task, live host
// objects and the cube counter. Failures are scripted on the host's call switch and have to be
// cleared before the next scenario.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class CubeManagerLifecycleTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process. The old one is saved in the initialiser
  // list, before the body changes it, and the destructor body restores it before the member
  // folder_ is destroyed.
  CubeManagerLifecycleTest() : previousFolder_(fs::current_path()) { fs::current_path(folder_.Path()); }
  ~CubeManagerLifecycleTest() override { fs::current_path(previousFolder_); }

  // The id is copied before the options are moved away. Only the latest call's id is kept, so a
  // test with two hosts has to check the first project before it makes the second.
  std::unique_ptr<CubeHost::Host> Host(CubeHost::HostOptions options = {}) {
    projectId_ = options.projectId;
    return MakeHost(std::move(options));
  }
  // Valid only after Host has run; before that the id is all zeros.
  std::string ProjectFolderName() const {
    return "Server_" + ZrBase::WideCharToUTF8(ZrBase::GetComputerName()) + "_P" +
           ZrBase::WideCharToUTF8(ZrBase::Guid2String(projectId_));
  }

  ComponentTest::TempFolder folder_;
  fs::path previousFolder_;
  ManagerLog log_;
  GUID projectId_{};
};

TEST_F(CubeManagerLifecycleTest, TheProjectFolderIsComposedAndCreated) {
  struct Row {
    std::u16string setting39;
    std::u16string folderName;
    fs::path base;  // relative to the test's working folder
  } rows[] = {
      {u"", u"Project", fs::path("Cube") / "Project"},
      {u"relative/cubes", u"Project", fs::path("relative") / "cubes"},
      {ZrBase::UTF8ToWideChar((folder_.Path() / "absolute").string()), u"ignored", "absolute"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ZrBase::WideCharToUTF8(row.setting39));
    CubeHost::HostOptions options;
    options.projectFolderName = row.folderName;
    // An empty setting is not written at all, and the base becomes Cube plus the project folder
    // name. A given directory replaces that whole base, so in the third row the name "ignored"
    // must not appear in the path.
    if (!row.setting39.empty()) options.settings.texts[ProjectSetting::kCubeDirectory] = row.setting39;
    auto host = Host(std::move(options));
    auto manager = MakeManager();
    ASSERT_EQ(manager->Init(host->Root()), S_OK);
    const fs::path expected = folder_.Path() / row.base / ProjectFolderName();
    EXPECT_EQ(manager->CubeDirectory(), ModulePath(expected));
    EXPECT_TRUE(fs::is_directory(expected));
    manager->Uninit();
  }
}

TEST_F(CubeManagerLifecycleTest, AProjectFolderNameThatIsNoNameIsRefused) {
  // The names cover dot entries, both kinds of separator and a drive prefix; each must end Init
  // with E_INVALIDARG and an error record that quotes the name.
  for (const std::u16string name : {u"..", u".", u"a/b", u"..\\..\\etc", u"C:\\elsewhere"}) {
    SCOPED_TRACE(ZrBase::WideCharToUTF8(name));
    log_.Clear();
    CubeHost::HostOptions options;
    options.projectFolderName = name;
    auto host = Host(std::move(options));
    auto manager = MakeManager();
    EXPECT_EQ(manager->Init(host->Root()), E_INVALIDARG);
    EXPECT_FALSE(manager->IsInitialised());
    EXPECT_TRUE(log_.Has("Error", "Cube Manager: the project folder name \"" + ZrBase::WideCharToUTF8(name) +
                                      "\" is not a folder name."));
    manager->Uninit();
  }
  // The refusal comes before anything is created on disk, so even the default parent folder Cube
  // is missing.
  EXPECT_FALSE(fs::exists(folder_.Path() / "Cube"));
  EXPECT_FALSE(fs::exists(folder_.Path() / "etc"));
}

TEST_F(CubeManagerLifecycleTest, InitUninitAndInitAgainLeaveNoThreadAndNoHostObject) {
  auto host = Host();
  // Taken after the host is built, so the host's own objects are part of the baseline and the
  // later comparison is for equality, not for zero.
  const int64_t liveHostObjects = CubeHost::LiveHostObjects();
  const size_t threads = ThreadCount();
  // The counter comes from a global monitor, so the test compares with its starting value instead
  // of assuming 0.
  const int64_t cubeCounter = ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubeCount);
  auto manager = MakeManager();
  for (int round = 0; round < 2; ++round) {  // the same manager starts again after its shut-down
    SCOPED_TRACE(round);
    log_.Clear();
    ASSERT_EQ(manager->Init(host->Root()), S_OK);
    EXPECT_TRUE(manager->IsInitialised());
    EXPECT_TRUE(manager->backupThreadAlive_);
    EXPECT_TRUE(manager->lookupTable_ && manager->poolTable_);
    // 8 buckets are 2 to the power of 3, which matches the default bucket exponent of 3.
    EXPECT_EQ(manager->lookupTable_->GetBucketCount(), 8u);
    EXPECT_GT(ThreadCount(), threads);  // the backup thread
    // A sample set that could not be filled is only logged at Info level; Init has already
    // returned S_OK.
    EXPECT_TRUE(log_.Has("Info", "The sample cube filter set is not correctly populated."));

    EXPECT_EQ(manager->Uninit(), S_OK);
    EXPECT_TRUE(log_.Has("Info", "Cube backup thread exits."));  // joined before Uninit returned
    // Comparing at once is possible only because Uninit waits for the backup thread to end.
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_FALSE(manager->IsInitialised());
    EXPECT_FALSE(manager->lookupTable_ || manager->poolTable_ || manager->objectSource_ || manager->projectSettings_ ||
                 manager->evaluationUnits_ || manager->backupThread_);
    EXPECT_EQ(manager->firstUnit_, CubeManagerDefault::kNoUnit);
    EXPECT_EQ(CubeHost::LiveHostObjects(), liveHostObjects);
    EXPECT_EQ(manager->Uninit(), S_OK);  // a second shut-down finds nothing to do
    EXPECT_EQ(ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubeCount), cubeCounter);
  }
  // Uninit ran four times, twice in each round, yet the release call is counted only twice: the
  // repeated shut-down does not reach the host.
  EXPECT_EQ(host->Calls().CountOf(ICLYREvaluationUnitService::kName, kUnpositionedBase + 0), 2u);
  EXPECT_EQ(host->Calls().CountOf(ICLYREvaluationUnitService::kName, kUnpositionedBase + 1), 2u);
}

TEST_F(CubeManagerLifecycleTest, UninitAfterAFailedInitReleasesEverythingWithoutABackup) {
  auto host = Host();
  const int64_t liveHostObjects = CubeHost::LiveHostObjects();
  host->Calls().Fail(ICLYRServerObject::kName, kUnpositionedBase + 0, E_ACCESSDENIED);  // the cluster host
  auto manager = MakeManager();
  EXPECT_EQ(manager->Init(host->Root()), E_ACCESSDENIED);
  EXPECT_FALSE(manager->IsInitialised());
  EXPECT_TRUE(manager->objectSource_ && manager->poolTable_);  // what Init filled in stays
  EXPECT_FALSE(manager->backupThread_);
  // Uninit has to work on a manager that never became initialised, because a failed Init leaves
  // its bound objects in place.
  EXPECT_EQ(manager->Uninit(), S_OK);
  EXPECT_FALSE(manager->objectSource_ || manager->projectSettings_ || manager->poolTable_);
  EXPECT_EQ(CubeHost::LiveHostObjects(), liveHostObjects);
  // No backup thread was started, so there must be no record of one ending.
  EXPECT_FALSE(log_.Has("Info", "Cube backup thread exits."));

  // Failures of the first steps: no host, no object source, no settings.
  EXPECT_EQ(MakeManager()->Init(nullptr), E_INVALIDARG);
  // Without this the scripted cluster-host failure would still be in force, and the next result
  // could not be put down to the missing object source.
  host->Calls().ClearFailures();
  host->Calls().AnswerNothing(ICLYRHost::kName, 5);
  EXPECT_EQ(MakeManager()->Init(host->Root()), E_UNEXPECTED);
  host->Calls().ClearFailures();
  // S_FALSE passes a SUCCEEDED check, yet Init must report E_UNEXPECTED and not go on without
  // settings.
  host->Calls().Fail(ICLYRHost::kName, 4, S_FALSE);
  EXPECT_EQ(MakeManager()->Init(host->Root()), E_UNEXPECTED);
}

TEST_F(CubeManagerLifecycleTest, TheHostsObjectsGiveTheProjectContextDelayAndCluster) {
  CubeHost::HostOptions options;
  options.project.localeMode = 3;
  options.project.projectLocale = 1031;
  options.project.connectionReferenceId = ZrCOM::MakeGuid("11111111-2222-4333-8444-555555555555");
  options.project.connectionIds = {ZrCOM::MakeGuid("AAAAAAAA-0000-4000-8000-000000000001"),
                                   ZrCOM::MakeGuid("AAAAAAAA-0000-4000-8000-000000000002")};
  // The options are copied here, not moved, because the checks below compare the manager with
  // options.project.
  auto host = Host(options);
  // The delay and the cluster host have to be in place before Init, which is where the manager
  // picks them up.
  host->ServerConfig()->SetProperty(ServerProperty::kBackupDelaySeconds, 60);
  auto cluster = CubeHost::MakeClusterService(host->SharedCalls());
  host->Server()->SetClusterHost(cluster->Unknown());

  auto manager = MakeManager();
  ASSERT_EQ(manager->Init(host->Root()), S_OK);
  EXPECT_EQ(manager->ProjectId(), projectId_);
  EXPECT_EQ(manager->projectName_.View(), u"Project");
  EXPECT_EQ(manager->localeMode_, 3);
  EXPECT_EQ(manager->projectLocale_, 1031u);
  EXPECT_EQ(manager->connectionReferenceId_, options.project.connectionReferenceId);
  ASSERT_EQ(manager->projectConnectionCount_, 2);
  EXPECT_EQ(manager->projectConnectionIds_[1], options.project.connectionIds[1]);
  EXPECT_EQ(manager->backupDelaySeconds_, 60);
  // The cast picks the same interface pointer that the manager stores; a pointer to another base
  // of the object could have a different address.
  EXPECT_EQ(manager->clusterService_.Get(), static_cast<ICLYRClusterService*>(cluster.Get()));
  // The project's general cube info was announced, in its automation form.
  const std::vector<CubeHost::ClusterRegistration> registrations = cluster->Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].projectId, projectId_);
  ZrCOM::ComPtr<ILYRGeneralCubeInfo> general;
  ASSERT_EQ(registrations[0].generalCubeInfo.As(&general), S_OK);
  LONG maxCount = 0;
  EXPECT_EQ(general->get_MaxCubeCount(&maxCount), S_OK);
  // The announced object must report the manager's own limit, so the two are compared instead of
  // repeating a number.
  EXPECT_EQ(maxCount, manager->maxCubeCount_.load());
  EXPECT_FALSE(manager->cubeUpgradeSetting_);
  manager->Uninit();

  // Without a server-configuration object the delay stays 0; without
  // processing units the manager loads sequentially.
  CubeHost::HostOptions bare;
  bare.withServerConfiguration = false;
  bare.processingThreads = 0;
  auto bareHost = Host(bare);
  auto second = MakeManager();
  ASSERT_EQ(second->Init(bareHost->Root()), S_OK);
  // Both missing objects are tolerated: Init returned S_OK, the delay is 0 and the unit pointer is
  // empty.
  EXPECT_EQ(second->backupDelaySeconds_, 0);
  EXPECT_FALSE(second->evaluationUnits_);
  EXPECT_TRUE(log_.Has("Info", "Failed to obtain Evaluation PU. Parallel cube loading is not available"));
  second->Uninit();
}

TEST_F(CubeManagerLifecycleTest, TheClusterRegistryValuesDefaultToQuotaOnAndNoDuplicateCheck) {
  struct Row {
    std::vector<ScopedServerRegistry::DwordValue> values;
    bool clusterLevelQuota;
    bool checkDuplicates;
  } rows[] = {
      {{}, true, false},
      {{{u"Cluster Level Cube Quota", 0}, {u"Cluster Synch Check Duplicate Cubes", 7}}, false, true},
  };
  auto host = Host();
  for (const Row& row : rows) {
    // The values must exist before Init reads them, and the scope of one iteration keeps them out
    // of the next row.
    ScopedServerRegistry registry(row.values);
    auto manager = MakeManager();
    ASSERT_EQ(manager->Init(host->Root()), S_OK);
    EXPECT_EQ(manager->clusterLevelQuota_, row.clusterLevelQuota);
    // The second row stores 7, not 1, which shows that a value other than 1 also switches the
    // check on.
    EXPECT_EQ(manager->checkDuplicateCubes_, row.checkDuplicates);
    manager->Uninit();
  }
}

TEST_F(CubeManagerLifecycleTest, ASecondManagerOfTheProjectNeverUnregistersTheFirst) {
  ScopedServerRegistry registry({{std::u16string(kMaxServerMemoryValue), 64}});
  ModuleGlobals& globals = *ModuleGlobalsHolder::Get();
  auto host = Host();
  auto first = MakeManager();
  ASSERT_EQ(first->Init(host->Root()), S_OK);
  EXPECT_EQ(globals.GetRegisteredManagerCount(), 1u);

  auto second = MakeManager();
  ASSERT_EQ(second->Init(host->Root()), S_OK);
  const std::string already = "Failed to register cube manager for project " +
                              ZrBase::WideCharToUTF8(ZrLog::ToLogText(projectId_)) +
                              ". The cube manager is already registered.";
  EXPECT_TRUE(log_.Has("Info", already));
  // This flag records who owns the table entry. Both managers have the same project id, so an
  // Uninit that ignored the flag would take out the first manager's entry.
  EXPECT_FALSE(second->registeredInGlobals_);
  second->Uninit();
  // The count is still 1 after the second manager's shut-down and falls to 0 only with the first
  // one's.
  EXPECT_EQ(globals.GetRegisteredManagerCount(), 1u);
  first->Uninit();
  EXPECT_EQ(globals.GetRegisteredManagerCount(), 0u);
}

TEST_F(CubeManagerLifecycleTest, TheCollationLocaleIsSetOnceFromTheServerConfiguration) {
  auto host = Host();
  host->ServerConfig()->SetProperty(ServerProperty::kCollationLocale, 0);  // the user's default
  auto manager = MakeManager();
  ASSERT_EQ(manager->Init(host->Root()), S_OK);
  // The locale is a process-wide value that Init leaves unset. The test relies on nothing having
  // set it earlier in the same process, hence the ASSERT.
  ASSERT_EQ(ZrFormat::gServerDefaultLocaleForStringCollation.load(), ZrFormat::kUnsetCollationLocale);
  EXPECT_EQ(manager->hInitServerCollationLocale(), S_OK);
  EXPECT_EQ(ZrFormat::gServerDefaultLocaleForStringCollation.load(), 1033);
  host->ServerConfig()->SetProperty(ServerProperty::kCollationLocale, 1031);
  EXPECT_EQ(manager->hInitServerCollationLocale(), S_OK);
  // The second call returns S_OK but changes nothing: 1033 from the first call wins over the newly
  // configured 1031.
  EXPECT_EQ(ZrFormat::gServerDefaultLocaleForStringCollation.load(), 1033);
  manager->Uninit();
}

TEST(CubeManagerTextTest, ReplaceAndUpperCaseWorkInPlace) {
  std::u16string path = u"a/b\\c/";
  ReplaceCharInPlace(u'/', u'\\', path);
  EXPECT_EQ(path, u"a\\b\\c\\");
  // An array makes a writable copy of the literal; a pointer to the literal itself could not be
  // changed in place.
  char16_t name[] = u"node-1.example";
  ToUpperInPlace(name);
  // Digits, the hyphen and the dot pass through unchanged.
  EXPECT_EQ(std::u16string(name), u"NODE-1.EXAMPLE");
  // A null pointer must be ignored; the check is simply that the call returns.
  ToUpperInPlace(nullptr);
}

}  // namespace
