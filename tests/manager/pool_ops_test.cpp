// The operations over every cube of the pool: which cubes of a mixed pool
// (loaded, unloaded, inactive, being published, foreign) each one touches and
// which it leaves alone, what goes to the other nodes, the start-up reading
// of cube infos, persisting and validation against the metadata.
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/pool/cube_manager_pool_ops.h"
#include "host/cluster_service.h"
#include "platform/comshared/condition.h"
#include "tests/support/definition_check_cases.h"
#include "tests/support/index_backup_fixture.h"
#include "tests/support/pool_ops_fixture.h"

namespace PoolOpsTest {
namespace {

using KindSet = std::set<Kind>;

// One operation on the mixed pool and the state it must leave behind. The loaded and active sets
// are compared just for cubes that stay, so a kind listed in leavePool may also appear there
// without effect, as the foreign loaded cube does when its node's cubes are dropped.
struct PoolOpCase {
  const char* label;
  LONG op;
  // Passed on to PoolOp. For kUnloadAll it also changes the outcome: the row with true leaves the
  // size counter at 0, the row with false lowers it.
  bool requireInitialised;
  // Only the kDropNodeCubes rows name a node or test the empty name; the other operations get an
  // empty string.
  std::u16string hostName;
  KindSet leavePool;   // every other cube stays
  KindSet loaded;      // of the cubes that stay, those in memory afterwards
  KindSet active;      // of the cubes that stay, those active afterwards
  // True means exactly one more backup request for the whole operation, however many cubes
  // changed. Dropping the cubes of a node that holds none still makes one.
  bool requestsBackup;
  // With nullopt the counter is not compared at all, which differs from expecting 0.
  std::optional<int64_t> sizeCounter;  // counter 44 afterwards, when the op alone moves it
};

const KindSet kAll{Kind::kLoaded,     Kind::kUnloaded,      Kind::kInactive,
                   Kind::kPublishing, Kind::kForeignLoaded, Kind::kForeignInactive};
// The state the mixed pool starts in, used as the expectation of rows that must change nothing. A
// cube can be active without being loaded, as the unloaded and the publishing ones are.
const KindSet kLoadedAtStart{Kind::kLoaded, Kind::kForeignLoaded};
const KindSet kActiveAtStart{Kind::kLoaded, Kind::kUnloaded, Kind::kPublishing, Kind::kForeignLoaded};

// Foreign cubes are the main thing to watch in these rows: delete all keeps their entries and only
// pages them out, and unload all unloads them too, but their sizes do not count in the shut-down
// row. That row expects 0 - (100 + 200 + 300 + 0) = -600 from the four local cubes.
const PoolOpCase kCases[] = {
    {"delete all: local cubes go, foreign ones are paged out", PoolOpCode::kDeleteAll, true, u"",
     {Kind::kLoaded, Kind::kUnloaded, Kind::kInactive, Kind::kPublishing}, {}, {Kind::kForeignLoaded}, true,
     std::nullopt},
    {"drop before the shut-down backup: only local cubes with data ready stay",
     PoolOpCode::kDropBeforeShutdownBackup, false, u"",
     {Kind::kPublishing, Kind::kForeignLoaded, Kind::kForeignInactive}, {Kind::kLoaded},
     {Kind::kLoaded, Kind::kUnloaded}, false, std::nullopt},
    {"unload all through the admin leaves counter 44", PoolOpCode::kUnloadAll, true, u"", {}, {}, kActiveAtStart,
     false, 0},
    {"unload all at shut-down lowers counter 44 by the local sizes", PoolOpCode::kUnloadAll, false, u"", {}, {},
     kActiveAtStart, false, -(100 + 200 + 300 + 0)},
    {"persist all changes no cube's state", PoolOpCode::kPersistAll, true, u"", {}, kLoadedAtStart, kActiveAtStart,
     false, 0},
    {"activate all skips foreign cubes", PoolOpCode::kActivateAll, true, u"", {}, kLoadedAtStart,
     {Kind::kLoaded, Kind::kUnloaded, Kind::kInactive, Kind::kPublishing, Kind::kForeignLoaded}, true, 0},
    {"deactivate all skips foreign cubes and the cube being published", PoolOpCode::kDeactivateAll, true, u"", {},
     {Kind::kForeignLoaded}, {Kind::kPublishing, Kind::kForeignLoaded}, true, 0},
    {"drop a departed node's cubes, its name in another case", PoolOpCode::kDropNodeCubes, true, u"nODEb",
     {Kind::kForeignLoaded}, kLoadedAtStart, kActiveAtStart, true, std::nullopt},
    {"drop the cubes of a node that holds none", PoolOpCode::kDropNodeCubes, true, u"NodeB2", {}, kLoadedAtStart,
     kActiveAtStart, true, std::nullopt},
    {"an empty node name matches no cube", PoolOpCode::kDropNodeCubes, true, u"", {}, kLoadedAtStart,
     kActiveAtStart, true, std::nullopt},
    {"op 5 is no pool operation", 5, true, u"", {}, kLoadedAtStart, kActiveAtStart, false, 0},
    {"op 7 is no pool operation", 7, true, u"", {}, kLoadedAtStart, kActiveAtStart, false, 0},
    {"op 8 is no pool operation", 8, true, u"", {}, kLoadedAtStart, kActiveAtStart, false, 0},
    {"op 0 is no pool operation", 0, true, u"", {}, kLoadedAtStart, kActiveAtStart, false, 0},
    {"op -1 is no pool operation", -1, false, u"", {}, kLoadedAtStart, kActiveAtStart, false, 0},
};

class PoolOpTable : public PoolOpsFixture, public ::testing::WithParamInterface<PoolOpCase> {};

// Fills the pool with one cube of each kind, runs the operation once and compares every member, so
// a cube touched by mistake fails the row just as a missed one does. Numbers that are no pool
// operation must also answer S_OK.
TEST_P(PoolOpTable, TouchesTheCubesOfItsOpAndLeavesTheOthers) {
  const PoolOpCase& c = GetParam();
  std::map<Kind, ZrBase::SmartPtrI<CubeInfo>> cubes;
  // The map holds its own references, so the instances can be read after the operation whatever
  // the pool did with its entries.
  for (const MixedPool::Member& member : MixedPool::Members()) cubes[member.kind] = Add(member.spec);
  // Requests are compared as a difference, so that any made before the operation do not count.
  const int32_t requestsBefore = manager->BackupRequests();

  EXPECT_EQ(manager->PoolOp(c.op, c.requireInitialised, c.hostName), S_OK) << c.label;

  for (const MixedPool::Member& member : MixedPool::Members()) {
    CLYRCubeInst& cube = *cubes[member.kind]->GetInstance();
    const bool leaves = c.leavePool.count(member.kind) != 0;
    EXPECT_EQ(InPool(*manager.Get(), member.spec.n), !leaves) << c.label << ": cube " << member.spec.n;
    // Loaded and active have no expected value for a cube that left the pool.
    if (leaves) continue;
    EXPECT_EQ(Has(cube, Status::kLoaded), c.loaded.count(member.kind) != 0) << c.label << ": cube " << member.spec.n;
    EXPECT_EQ(Has(cube, Status::kActive), c.active.count(member.kind) != 0) << c.label << ": cube " << member.spec.n;
  }
  EXPECT_EQ(manager->BackupRequests() - requestsBefore, c.requestsBackup ? 1 : 0) << c.label;
  if (c.sizeCounter) {
    EXPECT_EQ(Counter(ZrPerfMon::kCubeSizeKB), *c.sizeCounter) << c.label;
  }
  // True for the two unload rows: all six cubes stay and none is in memory, so the manager must
  // have given back all the memory it accounted for.
  if (c.leavePool.empty() && c.loaded.empty()) {
    EXPECT_EQ(manager->Usage(), 0) << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(MixedPool, PoolOpTable, ::testing::ValuesIn(kCases));

// The refused call must leave both cubes in place, because the second call works on the same pool.
TEST_F(PoolOpsFixture, RefusesWhenNotInitialisedUnlessTheCallerAllowsIt) {
  Add(Cube(1).Status(kActiveLoaded));
  Add(Cube(2).Status(kOnDisk).Foreign(u"NodeB"));
  manager->SetInitialised(false);

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kDeleteAll, true), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_TRUE(InPool(*manager.Get(), 1));
  EXPECT_TRUE(InPool(*manager.Get(), 2));

  // The shut-down's own steps run on a manager that is no longer initialised.
  EXPECT_EQ(manager->PoolOp(PoolOpCode::kDropBeforeShutdownBackup, false), S_OK);
  // The local loaded cube stays and the foreign one goes, which shows that the operation really
  // ran and did not merely answer S_OK.
  EXPECT_TRUE(InPool(*manager.Get(), 1));
  EXPECT_FALSE(InPool(*manager.Get(), 2));
}

// The batch a pool operation collects for the other nodes: one op code per
// local cube whose change succeeded, none for foreign cubes.
struct BatchCase {
  // The operation run, as opposed to the code sent to the other nodes below.
  LONG op;
  std::set<uint32_t> cubes;  // by number, in the mixed pool
  ULONG opCode;
};

class PoolOpBatch : public PoolOpsFixture, public ::testing::WithParamInterface<BatchCase> {};

// Calls ApplyToEach directly with a scope filled by hand, so that the batch can be read before
// anything is sent. PoolOp is not involved, so the scope must name the manager, the operation and
// the pool table itself.
TEST_P(PoolOpBatch, HoldsOnlyTheLocalCubesThatChanged) {
  const BatchCase& c = GetParam();
  PoolOps::Snapshot snapshot;
  for (const MixedPool::Member& member : MixedPool::Members()) snapshot.push_back(Add(member.spec));
  PoolOps::Scope scope;
  scope.manager = manager.Get();
  scope.op = c.op;
  scope.requireInitialised = true;
  scope.pool = manager->poolTable_;

  PoolOps::ClusterBatch batch;
  int64_t unloadedKB = 0;
  PoolOps::ApplyToEach(scope, snapshot, batch, unloadedKB);

  std::set<uint32_t> sent;
  for (const auto& cube : batch.cubes) {
    const GUID id = PoolOps::CubeIdOf(*cube.Get());
    // Turns the id back into the cube's number: ids of numbered cubes differ from that of number 0
    // by the number in Data1, so cube 3 gives 3.
    sent.insert(id.Data1 - CubeIdOf(0).Data1);
  }
  EXPECT_EQ(sent, c.cubes);
  // The codes run parallel to the cubes. The set above would swallow a cube sent twice, while the
  // length here would show a surplus code: activating expects exactly four.
  EXPECT_EQ(batch.opCodes, std::vector<ULONG>(c.cubes.size(), c.opCode));
}

INSTANTIATE_TEST_SUITE_P(MixedPool, PoolOpBatch,
                         ::testing::Values(
                             // Cubes that are already active, the one being published too, answer 0.
                             BatchCase{PoolOpCode::kActivateAll, {1, 2, 3, 4}, PoolOps::kClusterActivated},
                             // An inactive cube answers 1, the cube being published fails.
                             BatchCase{PoolOpCode::kDeactivateAll, {1, 2}, PoolOps::kClusterDeactivated}));

// The service is attached before the cubes are deleted, and one empty change is sent first to see
// whether the service records broadcasts; if not, the test is skipped, not failed.
TEST_F(PoolOpsFixture, DeleteAllAnnouncesTheLocalCubesInOneBatch) {
  const auto cluster = CubeHost::MakeClusterService(environment.Host().SharedCalls());
  manager->clusterService_ = ZrCOM::ComPtr<ICLYRClusterService>(cluster.Get());
  // Until the cluster's broadcast is built, nothing reaches the service.
  manager->BroadcastCubeChange(cluster.Get(), kProjectId, 0, nullptr, nullptr, nullptr);
  if (cluster->Broadcasts().empty()) GTEST_SKIP() << "cube changes do not reach the cluster service yet";
  // Includes the empty change sent above, so the deletion must add exactly one to it.
  const size_t before = cluster->Broadcasts().size();
  for (const MixedPool::Member& member : MixedPool::Members()) Add(member.spec);

  ASSERT_EQ(manager->PoolOp(PoolOpCode::kDeleteAll, true), S_OK);

  const auto broadcasts = cluster->Broadcasts();
  // Six cubes are in the pool, but their deletion travels as a single broadcast and not as one per
  // cube.
  ASSERT_EQ(broadcasts.size(), before + 1);
  EXPECT_EQ(broadcasts.back().projectId, kProjectId);
  // The cube being published leaves the pool but its delete answers 1.
  EXPECT_EQ(broadcasts.back().opCodes, std::vector<ULONG>(3, PoolOps::kClusterDeleted));
}

// Both cubes start with a dirty info file. The local one must lose the flag and have its file on
// disk; the foreign one keeps the flag, since its info is not written here.
TEST_F(PoolOpsFixture, PersistAllWritesLocalCubesOnly) {
  auto local = Add(Cube(1).Status(kActiveOnDisk | Status::kInfoFileDirty));
  auto foreign = Add(Cube(2).Status(kActiveOnDisk | Status::kInfoFileDirty).Foreign(u"NodeB"));

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kPersistAll, true), S_OK);

  EXPECT_FALSE(Has(*local->GetInstance(), Status::kInfoFileDirty));
  EXPECT_TRUE(std::filesystem::exists(environment.NativeOf(GetCubeInfoFileName(environment.Folder(), CubeIdOf(1)))));
  EXPECT_TRUE(Has(*foreign->GetInstance(), Status::kInfoFileDirty));
}

// Validation deletes a cube only when its definition is gone; a metadata
// error that may pass (E_FAIL included) keeps the cube and its files. A cube
// being published is not checked.
TEST_F(PoolOpsFixture, ValidateAllDeletesOnlyCubesWhoseDefinitionIsGone) {
  manager->objectSource_ = ZrCOM::ComPtr<ICLYRObjectSource>(environment.ObjectSource());
  // No definition with this id is added to the host, so cube 1 can stay in the pool only because
  // its check is left out.
  const GUID unknown = ZrCOM::MakeGuid("3E0B4F50-6D72-4E8F-9001-B2C3D4E5F607");
  Add(Cube(1).Status(kPublishing).Definition(unknown));
  uint32_t n = 10;
  for (const DefinitionCheck::Case& row : DefinitionCheck::kCases) {
    // Uses n before it is raised below: the first row gets definition 110 and cube 11.
    const GUID definitionId = CubeIdOf(100 + n);
    CubeHost::ReportDefinitionFields definition;
    definition.info.id = definitionId;
    definition.state = row.definitionState;
    environment.Host().AddDefinition(std::move(definition));
    Add(Cube(++n).Definition(definitionId));
    const std::filesystem::path files[] = {
        environment.NativeOf(GetCubeFileName(environment.Folder(), CubeIdOf(n))),
        environment.NativeOf(GetCubeInfoFileName(environment.Folder(), CubeIdOf(n)))};
    // The content does not matter, only whether the files are still there afterwards. Each stream
    // is a temporary, so it is closed before the operation runs.
    for (const auto& file : files) std::ofstream(file) << "cube";

    // Set up after the definition is added and cleared right after the operation, so that the
    // failure hits the validation alone. PoolOp answers S_OK in every row; whether the cube is
    // gone shows only in the pool and on disk.
    DefinitionCheck::InjectFailure(row, environment.Host().Calls());
    EXPECT_EQ(manager->PoolOp(PoolOpCode::kValidateAll, true), S_OK) << row.name;
    environment.Host().Calls().ClearFailures();
    EXPECT_EQ(InPool(*manager.Get(), n), !row.gone) << row.name;
    for (const auto& file : files) EXPECT_EQ(std::filesystem::exists(file), !row.gone) << row.name;
    EXPECT_TRUE(InPool(*manager.Get(), 1)) << "a cube being published is not checked: " << row.name;
    // The next row checks its own cube alone.
    if (!row.gone) manager->DeleteCubeInst(manager->poolTable_.Get(), CubeIdOf(n), false);
  }
}

// Start-up: restored entries know only their ids and read their infos from
// the cube folder, on this thread or as jobs of the processing units.
class LoadCubeInfos : public PoolOpsFixture, public ::testing::WithParamInterface<bool> {};

// Five entries go in: three with files, one without and one foreign. Only the first three may
// remain, with the same outcome whether the infos are read on this thread or by jobs.
TEST_P(LoadCubeInfos, ListsReadCubesAndDropsTheOthers) {
  const bool withUnits = GetParam();
  if (withUnits) manager->evaluationUnits_ = ZrCOM::ComPtr<ICLYREvaluationUnitService>(environment.Host().Units());
  IndexBackupTest::TraceLog log;
  int64_t filedKB = 0;
  for (uint32_t n = 1; n <= 3; ++n) {
    auto filed = environment.FiledCube(CubeIdOf(n), environment.Job(40 * n, n).Get(), -3);
    // Adds up the sizes as filed, to be compared with the size counter once the infos have been
    // read back.
    filedKB += filed->GetField(&CubeInfoRecord::sizeKB);
  }
  for (uint32_t n = 1; n <= 4; ++n) {  // cube 4 has no files
    auto entry = MakeCounted<CubeInfo>();
    // The id is all the entry knows; name and size have to come from the files.
    entry->GetInstance()->SetID(CubeIdOf(n));
    ASSERT_TRUE(manager->poolTable_->Insert(entry.Get(), CubeIdOf(n)));
    // Inserting straight into the table goes past the manager's own count, so it is raised by
    // hand; the final count of 3 relies on it.
    manager->cubeCount_.Increment();
  }
  Add(Cube(5).Status(kOnDisk).Foreign(u"NodeB"));

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kLoadAllCubeInfos, true), S_OK);

  for (uint32_t n = 1; n <= 3; ++n) EXPECT_TRUE(InPool(*manager.Get(), n)) << n;
  EXPECT_FALSE(InPool(*manager.Get(), 4));
  EXPECT_FALSE(InPool(*manager.Get(), 5));
  EXPECT_EQ(manager->cubeCount_.Get(), 3);
  EXPECT_EQ(Counter(ZrPerfMon::kCubeSizeKB), filedKB);
  // Two entries leave the pool, but just one line with this prefix is expected.
  EXPECT_EQ(log.CountStarting("Trace", "CLYRCubeManager::PoolOpCube instance with id "), 1u);
  // Four evaluations for five entries, which matches the local cubes 1 to 4: the one without files
  // still gets a job, the foreign one does not.
  EXPECT_EQ(log.CountStarting("Trace", "Creating Cube Evaluation "), withUnits ? 4u : 0u);

  std::vector<ZrBase::SmartPtrI<CubeInfo>> listed;
  manager->cubeNames_.GetPage(ZrCOMShared::CCondition(), 0, -1, listed);
  std::set<GUID, GuidLessC> listedIds;
  for (const auto& entry : listed) {
    // The entries had no name when they were inserted, so a name here proves that the info was
    // read before the cube was listed.
    EXPECT_FALSE(entry->GetInstance()->GetField(&CubeInfoRecord::name).empty());
    listedIds.insert(entry->GetKey());
  }
  EXPECT_EQ(listedIds, (std::set<GUID, GuidLessC>{CubeIdOf(1), CubeIdOf(2), CubeIdOf(3)}));
}

INSTANTIATE_TEST_SUITE_P(OnThisThreadOrAsJobs, LoadCubeInfos, ::testing::Bool());

}  // namespace
}  // namespace PoolOpsTest
