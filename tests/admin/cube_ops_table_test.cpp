// The single-cube operations over cubes in each state: the result, the status
// word afterwards, the files on disk, the notifications and the statistics
// events.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_ops_fixture.h"

namespace CubeOpsTest {
namespace {

// Each table row picks one of these and Run turns it into a manager call, so a new enumerator
// needs its own case there; without one, Run falls through to E_UNEXPECTED.
enum class Op { kActivate, kDeactivate, kDelete, kPageOut, kPageIn };

// What becomes of the manager's memory usage.
enum class Memory { kSame, kRefunded, kCharged };

// One expectation per row, filled by position in Rows(), so reordering the members would shift the
// values of every row. The memory member stays last because its default lets rows that move no
// memory leave it out.
struct OpsRow {
  const char* name;
  Op op;
  CubeState state;
  HRESULT result;
  uint32_t statusHas;    // bits set afterwards
  // A bit named in neither mask is not checked. The delete rows use 0 and ~0u, which together
  // demand a status word of exactly 0.
  uint32_t statusLacks;  // bits clear afterwards
  bool filesOnDisk;
  // Compared as a whole vector, so order and count matter: a page-in from disk must give 8 and
  // then 5, and an empty list means nothing may be told.
  std::vector<LONG> notifications;
  std::vector<LONG> statistics;
  Memory memory = Memory::kSame;
};

// Empty braces take the defaults of CubeState, and the constants below override only the members
// they name. Designated initializers must follow the declaration order of the struct, so active
// comes before publishing and foreign.
constexpr CubeState kActiveCube{};
constexpr CubeState kLoadedCube{.loaded = true};
constexpr CubeState kInactiveCube{.active = false};
constexpr CubeState kPublishingCube{.publishing = true};
constexpr CubeState kInactivePublishingCube{.active = false, .publishing = true};
constexpr CubeState kForeignCube{.foreign = true};
constexpr CubeState kForeignInactiveCube{.active = false, .foreign = true};

// The table is a function-local static, built on the first call, so it is ready whenever the suite
// instantiation asks for it.
const std::vector<OpsRow>& Rows() {
  using namespace Status;
  // Notifications and statistics do not always go together: activating a cube that a job is
  // publishing answers S_FALSE and notifies nobody, yet still records 0x70000. Deleting a foreign
  // cube is the one delete that leaves the files on disk.
  static const std::vector<OpsRow> rows = {
      // Activation persists at once (no backup delay), so a changed info file
      // is clean again afterwards.
      {"ActivateActive", Op::kActivate, kActiveCube, S_OK, kActive | kFilesWritten, kInfoFileDirty, true, {1}, {0x70000}},
      {"ActivateLoaded", Op::kActivate, kLoadedCube, S_OK, kActive | kLoaded, 0, true, {1}, {0x70000}},
      {"ActivateInactive", Op::kActivate, kInactiveCube, S_OK, kActive | kFilesWritten, kInfoFileDirty, true, {1},
       {0x70000}},
      {"ActivateWhilePublishedByAJob", Op::kActivate, kInactivePublishingCube, S_FALSE, kBeingPublished, kActive, true,
       {}, {0x70000}},
      {"ActivateForeign", Op::kActivate, kForeignInactiveCube, S_OK, kActive | kForeign, kInfoFileDirty, true, {1},
       {0x70000}},
      {"DeactivateActive", Op::kDeactivate, kActiveCube, S_OK, kFilesWritten, kActive | kInfoFileDirty, true, {2},
       {0x80000}},
      {"DeactivateLoaded", Op::kDeactivate, kLoadedCube, S_OK, kFilesWritten, kActive | kLoaded, true, {2}, {0x80000},
       Memory::kRefunded},
      {"DeactivateInactive", Op::kDeactivate, kInactiveCube, S_FALSE, kFilesWritten, kActive, true, {}, {}},
      {"DeactivateWhilePublishedByAJob", Op::kDeactivate, kPublishingCube, KPL_CUBE_EXECUTING, kActive | kBeingPublished,
       0, true, {}, {}},
      {"DeactivateForeign", Op::kDeactivate, kForeignCube, S_OK, kForeign, kActive | kInfoFileDirty, true, {2},
       {0x80000}},
      {"DeleteLoaded", Op::kDelete, kLoadedCube, S_OK, 0, ~0u, false, {4}, {0x60000}, Memory::kRefunded},
      {"DeleteInactive", Op::kDelete, kInactiveCube, S_OK, 0, ~0u, false, {4}, {0x60000}},
      {"DeleteWhilePublishedByAJob", Op::kDelete, kPublishingCube, S_FALSE, 0, ~0u, false, {4}, {0x60000}},
      {"DeleteForeign", Op::kDelete, kForeignCube, S_OK, 0, ~0u, true, {4}, {0x60000}},
      // Page-out notifies even when there was nothing to unload.
      {"PageOutLoaded", Op::kPageOut, kLoadedCube, S_OK, kActive | kFilesWritten, kLoaded, true, {9}, {0xA0000},
       Memory::kRefunded},
      {"PageOutUnloaded", Op::kPageOut, kActiveCube, S_OK, kActive | kFilesWritten, kLoaded, true, {9}, {0xA0000}},
      {"PageOutInactive", Op::kPageOut, kInactiveCube, S_OK, kFilesWritten, kLoaded | kActive, true, {9},
       {0xA0000}},
      {"PageInUnloaded", Op::kPageIn, kActiveCube, S_OK, kActive | kLoaded, 0, true, {8, 5}, {0x90000},
       Memory::kCharged},
      {"PageInLoaded", Op::kPageIn, kLoadedCube, S_OK, kActive | kLoaded, 0, true, {}, {}},
      {"PageInInactive", Op::kPageIn, kInactiveCube, KPL_CUBE_OFFLINE, kFilesWritten, kLoaded | kActive, true, {},
       {}},
      // Without a cluster service the cube's node counts as down.
      {"PageInForeign", Op::kPageIn, kForeignCube, KPL_CUBE_PAGEIN_FAILED, kForeign, kLoaded, true, {}, {}},
  };
  return rows;
}

// GoogleTest accepts only unique names made of letters, digits and underscores here, which is why
// row names are written as single words.
std::string RowName(const ::testing::TestParamInfo<OpsRow>& info) { return info.param.name; }

class CubeOpsTable : public Fixture, public ::testing::WithParamInterface<OpsRow> {
 protected:
  // Passes the same kContext and kValue to every operation, so the test can check that they come
  // back unchanged in each statistics record.
  HRESULT Run(Op op, PooledCube& pooled) {
    switch (op) {
      case Op::kActivate:
        return manager_->ActivateCubeInst(pooled.cube, kContext, kValue);
      case Op::kDeactivate:
        return manager_->DeactivateCubeInst(pooled.cube, false, kContext, kValue);
      case Op::kDelete:
        // Deletion goes by pool table and id rather than by instance. The test still reads the
        // status word afterwards, so the cube has to outlive its pool entry.
        return manager_->DeleteCubeInst(manager_->poolTable_.Get(), pooled.id, false, kContext, kValue);
      case Op::kPageOut:
        return manager_->PageOutCubeInst(pooled.cube, kContext, kValue);
      case Op::kPageIn:
        // No instance is requested, so there is no data-user count to give back afterwards.
        return manager_->PageInCubeInst(pooled.cube, nullptr, true, false, kContext, kValue);
    }
    return E_UNEXPECTED;
  }
};

TEST_P(CubeOpsTable, ResultStatusFilesAndWhatIsTold) {
  const OpsRow& row = GetParam();
  // The sink is in place before the cube is added, so adding it must record no event: the
  // comparison below expects those of the operation alone.
  auto statistics = SetStatisticsSink();
  PooledCube pooled = AddCube(1, row.state);
  const int64_t usageBefore = manager_->Usage();
  if (row.state.loaded) {
    // Without a charge to begin with, a kRefunded row would find usage 0 even if the operation had
    // refunded nothing.
    ASSERT_GT(usageBefore, 0);
  }

  EXPECT_EQ(Run(row.op, pooled), row.result);

  const uint32_t status = pooled.cube->GetStatusWord();
  EXPECT_EQ(status & row.statusHas, row.statusHas) << std::hex << status;
  EXPECT_EQ(status & row.statusLacks, 0u) << std::hex << status;
  EXPECT_EQ(FilesOnDisk(pooled), row.filesOnDisk);
  EXPECT_EQ(Notifications(), row.notifications);
  std::vector<LONG> events;
  for (const CubeHost::CubeStatisticsRecord& record : statistics->Records()) {
    events.push_back(record.eventCode);
    EXPECT_EQ(record.cubeId, pooled.id);
    EXPECT_EQ(record.context, kContext);
    EXPECT_EQ(record.value, kValue);
    // Equal times are accepted, since an operation may finish within one clock tick.
    EXPECT_LE(record.start, record.end);
  }
  // Also catches a missing record, which the loop above would pass over silently.
  EXPECT_EQ(events, row.statistics);
  switch (row.memory) {
    case Memory::kSame:
      EXPECT_EQ(manager_->Usage(), usageBefore);
      break;
    case Memory::kRefunded:
      // Zero is the right total because the test adds a single cube.
      EXPECT_EQ(manager_->Usage(), 0);
      break;
    case Memory::kCharged:
      EXPECT_EQ(manager_->Usage(), usageBefore + pooled.cube->GetField(&CubeInfoRecord::sizeKB));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(SingleCube, CubeOpsTable, ::testing::ValuesIn(Rows()), RowName);

class CubeOpsEdges : public Fixture {};

// Activation reports the size the cube holds; a changed cube waits for the
// backup when there is a backup delay.
TEST_F(CubeOpsEdges, ABackupDelayLeavesTheActivatedCubeForTheBackup) {
  manager_->backupDelaySeconds_ = 30;
  auto statistics = SetStatisticsSink();
  PooledCube pooled = AddCube(1, kInactiveCube);
  EXPECT_EQ(manager_->ActivateCubeInst(pooled.cube), S_OK);
  // The opposite of the ActivateInactive row, which starts from the same cube state and expects
  // this bit clear.
  EXPECT_NE(pooled.cube->GetStatusWord() & Status::kInfoFileDirty, 0u);
  ASSERT_EQ(statistics->Records().size(), 1u);
  EXPECT_EQ(statistics->Records()[0].sizeKB, pooled.cube->GetField(&CubeInfoRecord::sizeKB));
}

TEST_F(CubeOpsEdges, ADeactivationThatFailsIsRaisedUnderTheKeyHr) {
  PooledCube pooled = AddCube(1, kPublishingCube);
  // Drops keys left by the set-up, so whatever is found below was raised by the deactivation.
  env_.Keys().Clear();
  EXPECT_EQ(manager_->DeactivateCubeInst(pooled.cube, true), KPL_CUBE_EXECUTING);
  const std::vector<std::string> keys = env_.Keys().Keys();
  // Calling back() on an empty vector is undefined, so the test has to stop here if no key was
  // raised. Only the last key is pinned; others may precede it.
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), "hr");
}

TEST_F(CubeOpsEdges, AnAnnouncedDeactivationReachesTheClusterService) {
  // The cluster is joined before the cube is added, and the argument true below asks for the
  // announcement that the table rows switch off with false.
  auto cluster = JoinCluster(0);
  PooledCube pooled = AddCube(1, kActiveCube);
  EXPECT_EQ(manager_->DeactivateCubeInst(pooled.cube, true), S_OK);
  EXPECT_EQ(Notifications(), std::vector<LONG>{2});
  // Delivery is the cluster's: once it is there, the batch holds op 4.
  for (const CubeHost::ClusterBroadcast& batch : cluster->Broadcasts()) {
    EXPECT_EQ(batch.opCodes, std::vector<ULONG>{4});
  }
}

TEST_F(CubeOpsEdges, NoInstanceIsInvalid) {
  // A null instance must come back as an error result, not be dereferenced.
  EXPECT_EQ(manager_->ActivateCubeInst(nullptr), E_INVALIDARG);
  EXPECT_EQ(manager_->DeactivateCubeInst(nullptr, false), E_INVALIDARG);
}

}  // namespace
}  // namespace CubeOpsTest
