// The administrators' reshaping of a report's cube and the header dumps: the
// duplication's calls in order with a failure at each step (the use of the
// cube's report instance given back on every path), the remap of the first
// cube only, persisted at once with a cluster service, and the dumps that
// count unloaded and inactive cubes as failed and never touch a live file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/status_codes.h"
#include "host/user_session.h"
#include "tests/support/cube_admin_fixture.h"

namespace {

using CubeAdminTest::SpyManager;
using CubeOpsTest::CubeState;
using CubeOpsTest::PooledCube;
using ZrCOMShared::CubeInfoRecord;
namespace S = CubeInstStatus;

constexpr const char* kAdmin = "ICLYRCubeAdmin";

// Runs every operation for real; the report's listing is the cubes a test
// names, and the request road's two slots only show in the host's call log
// (where a test can make them fail).
class ReshapeManager : public CubeAdminTest::RealSpyManager {
 public:
  std::shared_ptr<CubeHost::HostCallSwitch> hostCalls;
  std::vector<CLYRCubeInst*> listed;
  HRESULT listingFailure = S_OK;

  HRESULT GetCubeInfos(BSTR, IUnknown*, ILYRCubeInfos** infos) override {
    *infos = nullptr;
    if (FAILED(listingFailure)) return listingFailure;
    CComObject<ZrCOMShared::CLYRCubeInfos>* created = nullptr;
    if (FAILED(ZrCOMShared::CLYRCubeInfos::Create(&created))) return E_OUTOFMEMORY;
    auto collection = ZrCOM::ComPtr<ICLYRCubeInfos>::Attach(static_cast<ICLYRCubeInfos*>(created));
    for (CLYRCubeInst* cube : listed) collection->Add(static_cast<ICLYRCubeInfo*>(cube), 0);
    ZrCOM::ComPtr<ILYRCubeInfos> automation;
    collection.As(&automation);
    *infos = automation.Detach();
    return S_OK;
  }
  HRESULT ProcessCubeReport(ICLYRReportInstance*, LONG*) override { return Road(47, "ProcessCubeReport"); }
  HRESULT UpdateCubeInst(ICLYRReportInstance*, LONG) override { return Road(48, "UpdateCubeInst"); }

 private:
  HRESULT Road(int32_t slot, const char* name) {
    const CubeHost::HostCallOutcome outcome = hostCalls->Enter(kAdmin, slot, name, {});
    return outcome.Fails() ? outcome.code : S_OK;
  }
};

class CubeReshapeTest : public CubeOpsTest::Fixture {
 protected:
  CubeReshapeTest() {
    CComObject<ReshapeManager>* created = nullptr;
    EXPECT_EQ(CComObject<ReshapeManager>::CreateInstance(&created), S_OK);
    reshape_ = ZrCOM::ComPtr<ReshapeManager>(created);
    reshape_->hostCalls = Host().SharedCalls();
    reshape_->Wire(env_.ObjectSource(), env_.Folder());
    manager_ = ZrCOM::ComPtr<CubeOpsTest::OpsManager>(reshape_.Get());
    session_ = CubeHost::MakeHostObject<CubeHost::UserSession>(Host().SharedCalls(), CubeHost::UserSessionFields{});
  }

  ICLYRCubeAdmin& Native() { return *static_cast<ICLYRCubeAdmin*>(reshape_.Get()); }
  IUnknown* Context() { return session_->Unknown(); }
  static GUID DefinitionOf(const PooledCube& pooled) {
    return pooled.cube->GetField(&CubeInfoRecord::definitionId);
  }

  // The duplication's calls on report instances and on the request road,
  // as "<operation> <arguments>", in call order.
  std::vector<std::string> DuplicationCalls() {
    std::vector<std::string> seen;
    for (const CubeHost::HostCallRecord& call : Host().Calls().Calls()) {
      const bool road = call.interfaceName == kAdmin;
      const bool instance = call.interfaceName == ICLYRReportInstance::kName &&
                            (call.operation == 225 || call.operation == 32 || call.operation == 324 ||
                             call.operation == 149 || (call.operation == 89 && call.arguments == "10, -1"));
      if (road || instance) seen.push_back(std::to_string(call.operation) + " " + call.arguments);
    }
    return seen;
  }

  std::filesystem::path HeaderFolder() const { return std::filesystem::path(env_.Native()) / "CubeHeader"; }
  bool Dumped(const PooledCube& pooled) const {
    return std::filesystem::exists(HeaderFolder() / (CubeFileHex(pooled.id) + ".cube"));
  }
  size_t IndexFilesIn(const std::filesystem::path& folder) const {
    size_t count = 0;
    if (!std::filesystem::is_directory(folder)) return 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) count += file.path().extension() == ".idx";
    return count;
  }

  ZrCOM::ComPtr<ReshapeManager> reshape_;
  ZrCOM::ComPtr<CubeHost::UserSession> session_;
};

TEST_F(CubeReshapeTest, TheDuplicateTakesTheRequestRoadInOrderAndAFailureAtAnyStepEndsItWithTheUseGivenBack) {
  const PooledCube pooled = AddCube(1, CubeState{.loaded = true});
  reshape_->listed = {pooled.cube};
  const GUID definition = DefinitionOf(pooled);
  ASSERT_EQ(Native().DuplicateAndUpdateCube(&definition, 5, Context(), 6), S_OK);
  const std::vector<std::string> calls = DuplicationCalls();
  ASSERT_EQ(calls.size(), 8u) << ::testing::PrintToString(calls);
  const std::vector<std::string> heads = {"225", "32", "324", "47", "149", "48", "149", "89"};
  for (size_t at = 0; at < heads.size(); ++at) {
    EXPECT_EQ(calls[at].substr(0, calls[at].find(' ')), heads[at]) << ::testing::PrintToString(calls);
  }
  EXPECT_EQ(calls[0].rfind("225 67190528, ", 0), 0u) << calls[0];  // 0x4013F00
  EXPECT_EQ(calls[4], "149 0, 4096, 0, 0, 0");
  EXPECT_EQ(calls[6], "149 0, 8192, 0, 0, 0");

  // A failure at each step is the slot's result; the use is given back once.
  struct Step {
    const char* interfaceName;
    int32_t operation;
    uint32_t passes;
  };
  const std::vector<Step> steps = {{ICLYRReportInstance::kName.data(), 225, 0}, {ICLYRReportInstance::kName.data(), 32, 0},
                                   {ICLYRReportInstance::kName.data(), 324, 0}, {kAdmin, 47, 0},
                                   {ICLYRReportInstance::kName.data(), 149, 0}, {kAdmin, 48, 0},
                                   {ICLYRReportInstance::kName.data(), 149, 1}};
  const HRESULT injected = MakeHResult(0x80041234u);
  for (const Step& step : steps) {
    Host().Calls().ClearFailures();
    Host().Calls().Fail(step.interfaceName, step.operation, injected, step.passes, 1);
    Host().Calls().ClearLog();
    EXPECT_EQ(Native().DuplicateAndUpdateCube(&definition, 5, Context(), 6), injected)
        << step.interfaceName << " " << step.operation;
    const std::vector<std::string> after = DuplicationCalls();
    EXPECT_EQ(std::count(after.begin(), after.end(), "89 10, -1"), 1) << ::testing::PrintToString(after);
  }
}

TEST_F(CubeReshapeTest, TheDuplicationAnswersItsListingAndItsArguments) {
  const PooledCube pooled = AddCube(1, CubeState{.loaded = true});
  const GUID definition = DefinitionOf(pooled);
  EXPECT_EQ(Native().DuplicateAndUpdateCube(nullptr, 5, Context(), 6), E_INVALIDARG);
  EXPECT_EQ(Native().DuplicateAndUpdateCube(&definition, 5, nullptr, 6), E_INVALIDARG);
  // An object that is no host context.
  EXPECT_EQ(Native().DuplicateAndUpdateCube(&definition, 5, Host().Units()->Unknown(), 6), E_NOINTERFACE);
  // A listing that found nothing ends without a cube; a failed one is returned.
  EXPECT_EQ(Native().DuplicateAndUpdateCube(&definition, 5, Context(), 6), S_OK);
  reshape_->listingFailure = E_ACCESSDENIED;
  EXPECT_EQ(Native().DuplicateAndUpdateCube(&definition, 5, Context(), 6), E_ACCESSDENIED);
  EXPECT_EQ(Host().Calls().CountOf(ICLYRReportInstance::kName, 225), 0u);
}

TEST_F(CubeReshapeTest, OnlyTheFirstCubeIsRemappedAndOnlyAClusterNodePersistsItAtOnce) {
  const PooledCube first = AddCube(1, CubeState{.loaded = true});
  const PooledCube second = AddCube(2, CubeState{.loaded = true});
  reshape_->listed = {first.cube, second.cube};
  const GUID definition = DefinitionOf(first);
  constexpr uint32_t kDirty = S::kCubeFileDirty | S::kInfoFileDirty;

  // Alone: the remap is marked for the next backup, not written now.
  ASSERT_EQ(Native().RemapAttributes(&definition, Context(), 1, 2, 0), S_OK);
  EXPECT_EQ(Host().Calls().CountOf(ICLYRReportInstance::kName, 219), 1u);
  EXPECT_EQ(first.cube->GetStatusWord() & kDirty, kDirty);
  EXPECT_EQ(second.cube->GetStatusWord() & kDirty, 0u);
  EXPECT_EQ(first.cube->GetStatusWord() & S::kUnused200, 0u);

  // On a cluster node without a backup delay the cube is written at once.
  const auto cluster = JoinCluster(0);
  manager_->backupDelaySeconds_ = 0;
  ASSERT_EQ(Native().RemapAttributes(&definition, Context(), 1, 2, 0), S_OK);
  EXPECT_EQ(first.cube->GetStatusWord() & kDirty, 0u);
  EXPECT_EQ(second.cube->GetStatusWord() & kDirty, 0u);
  EXPECT_EQ(Host().Calls().CountOf(ICLYRReportInstance::kName, 219), 2u);
  // The other nodes are told of the one remapped cube as a size change.
  const std::vector<CubeHost::ClusterBroadcast> told = cluster->Broadcasts();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].opCodes, std::vector<ULONG>{7});

  reshape_->listed.clear();
  EXPECT_EQ(Native().RemapAttributes(&definition, Context(), 1, 2, 0), KPL_CUBEENTRY_NOT_FOUND);
  EXPECT_EQ(Native().RemapAttributes(nullptr, Context(), 1, 2, 0), E_INVALIDARG);
}

// The host reworks a remapped cube's data, so an index drop that had found
// nothing to take from it measures it again.
TEST_F(CubeReshapeTest, ARemappedCubeIsMeasuredAgainByTheIndexDrop) {
  const PooledCube first = AddCube(1, CubeState{.loaded = true});
  reshape_->listed = {first.cube};
  constexpr LONG kLowerBound = CubeManagerDefault::kIndexCheckUpperBoundPercent / 2;
  const auto measuredByTheDrop = [&] {
    std::vector<LoadedCubeList::Unsteady> unsteady;
    manager_->List().SnapshotUnsteady(unsteady, kLowerBound);
    return unsteady.size() == 1 && unsteady[0].cube.Get() == first.cube;
  };
  ASSERT_TRUE(measuredByTheDrop());
  LONG gainedKB = 0;
  ASSERT_EQ(manager_->hDropIndexesToLowerBound(1, &gainedKB), 0);
  ASSERT_FALSE(measuredByTheDrop());

  const GUID definition = DefinitionOf(first);
  ASSERT_EQ(Native().RemapAttributes(&definition, Context(), 1, 2, 0), S_OK);
  EXPECT_TRUE(measuredByTheDrop());
}

TEST_F(CubeReshapeTest, TheDumpCountsCubesThatAreNotActiveFiledAndLoadedAsFailed) {
  // An index file of the project, as a backup leaves it.
  std::ofstream(std::filesystem::path(env_.Native()) / "CubePool0.idx") << "index";
  const PooledCube unloaded = AddCube(1, CubeState{});
  const PooledCube inactive = AddCube(2, CubeState{.active = false, .loaded = true});

  // Nothing dumped: no index files are copied.
  LONG dumped = -1;
  LONG failed = -1;
  ASSERT_EQ(Native().DumpCubeHeaders(0, nullptr, &dumped, &failed), S_OK);
  EXPECT_EQ(dumped, 0);
  EXPECT_EQ(failed, 2);
  EXPECT_FALSE(Dumped(unloaded));
  EXPECT_FALSE(Dumped(inactive));
  EXPECT_EQ(IndexFilesIn(HeaderFolder()), 0u);

  const PooledCube loaded = AddCube(3, CubeState{.loaded = true});
  ASSERT_EQ(Native().DumpCubeHeaders(0, nullptr, &dumped, &failed), S_OK);
  EXPECT_EQ(dumped, 1);
  EXPECT_EQ(failed, 2);
  EXPECT_TRUE(Dumped(loaded));
  EXPECT_GT(IndexFilesIn(HeaderFolder()), 0u);

  // By definition ids, compared with each cube's definition (not its id):
  // the first cube of the shared definition is the unloaded one, and a cube
  // id names no definition here.
  const GUID ids[] = {DefinitionOf(loaded), loaded.id};
  ASSERT_EQ(Native().DumpCubeHeaders(2, ids, &dumped, &failed), S_OK);
  EXPECT_EQ(dumped, 0);
  EXPECT_EQ(failed, 2);
  // The counts are written only where asked for.
  EXPECT_EQ(Native().DumpCubeHeaders(0, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(CubeReshapeTest, ADumpByDefinitionWithoutAFolderLeavesTheLiveCubeFileIntact) {
  const PooledCube loaded = AddCube(1, CubeState{.loaded = true});
  const std::filesystem::path own = std::filesystem::path(env_.Native()) / (CubeFileHex(loaded.id) + ".cube");
  struct stat before {};
  ASSERT_EQ(::stat(own.c_str(), &before), 0);
  const GUID definition = DefinitionOf(loaded);
  ASSERT_EQ(Native().DumpCubeHeaderByDefinition(&definition, nullptr, 0), S_OK);
  struct stat after {};
  ASSERT_EQ(::stat(own.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_TRUE(Dumped(loaded));
  // Into the cube directory itself: refused, the live file kept.
  const std::u16string ownFolder = env_.Folder();
  EXPECT_EQ(Native().DumpCubeHeaderByDefinition(&definition, ownFolder.c_str(), 0), E_INVALIDARG);
  ASSERT_EQ(::stat(own.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  const GUID other = ZrCOM::MakeGuid("0BADF00D-0000-4000-8000-000000000002");
  EXPECT_EQ(Native().DumpCubeHeaderByDefinition(&other, nullptr, 0), E_FAIL);
}

}  // namespace
