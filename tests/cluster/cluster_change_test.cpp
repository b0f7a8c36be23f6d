// Another node's cube changes, one op code at a time, for every state the
// manager may know the sender in, with and without per-sender queues: the
// pool, the sender's table, the page-ins, notification 6 and the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "tests/support/cluster_fixture.h"

namespace ClusterTest {
namespace {

// The cube's state after the batch.
struct Seen {
  // All five flags false stands for a cube that is not in the pool, so an empty initialiser in the
  // table below means gone.
  bool pooled = false;
  bool foreign = false;
  bool active = false;
  bool filed = false;
  bool loaded = false;
};

struct OpCase {
  const char* name;
  // Passed to Deliver as it is; 0, 6 and 9 are in the table as codes that must leave the cube
  // unchanged.
  ULONG opCode;
  // Before the batch: the cube is pooled as NODE2's foreign cube in this
  // state.
  CubeState before;
  bool beforeUnfiled;  // the pooled cube lacks 0x4
  // After a batch that is applied: the cube and whether notification 6 went out.
  Seen applied;
  // Holds for an applied batch only; a queued or unapplied one is expected to send no notification
  // 6.
  bool notified;
  // After a batch of a sender whose table is not there (no queues).
  Seen unapplied;
};

// The state most rows start from and fall back to: in the pool and usable, but not paged in.
constexpr Seen kUntouchedForeign{.pooled = true, .foreign = true, .active = true, .filed = true};

// Each row starts from a state its op code would visibly change. SizeChanged starts loaded, so an
// applied batch shows as unloaded and an unapplied one as still loaded. Deleted is the exception
// among the senders: its cube goes even when the sender has no table.
const OpCase kOpCases[] = {
    {"Created", 1, {.foreign = true}, false, {.pooled = true, .foreign = true, .active = true, .filed = true, .loaded = true}, true,
     kUntouchedForeign},
    {"Deleted", 2, {.foreign = true}, false, {}, false, {}},
    {"Activated", 3, {.active = false, .foreign = true}, false, kUntouchedForeign, false,
     {.pooled = true, .foreign = true, .filed = true}},
    {"Deactivated", 4, {.foreign = true}, false, {.pooled = true, .foreign = true, .filed = true}, false,
     kUntouchedForeign},
    {"FilesWritten", 5, {.foreign = true}, true,
     {.pooled = true, .foreign = true, .active = true, .filed = true, .loaded = true}, true,
     {.pooled = true, .foreign = true, .active = true}},
    {"SizeChanged", 7, {.loaded = true, .foreign = true}, false, kUntouchedForeign, false,
     {.pooled = true, .foreign = true, .active = true, .filed = true, .loaded = true}},
    {"Code0", 0, {.foreign = true}, false, kUntouchedForeign, false, kUntouchedForeign},
    {"Code6", 6, {.foreign = true}, false, kUntouchedForeign, false, kUntouchedForeign},
    {"Code9", 9, {.foreign = true}, false, kUntouchedForeign, false, kUntouchedForeign},
};

struct MatrixCase {
  OpCase op;
  Sender sender;
  bool checkDuplicates;
};

// Nine op codes, three sender states and the queue switch on or off give 9 * 3 * 2 = 54 cases.
std::vector<MatrixCase> Matrix() {
  std::vector<MatrixCase> cases;
  for (const OpCase& op : kOpCases) {
    for (const Sender sender : {Sender::kAbsent, Sender::kWithoutTable, Sender::kReady}) {
      for (const bool check : {false, true}) cases.push_back({op, sender, check});
    }
  }
  return cases;
}

std::string MatrixName(const ::testing::TestParamInfo<MatrixCase>& info) {
  // Indexed by the numeric value of Sender, so the order here must follow its enumerators. A full
  // name reads like Created_SenderAbsent_NoQueues.
  static const char* const kSenders[] = {"SenderAbsent", "WithoutTable", "Ready"};
  return std::string(info.param.op.name) + "_" + kSenders[static_cast<int>(info.param.sender)] +
         (info.param.checkDuplicates ? "_Queues" : "_NoQueues");
}

class OpCodeMatrix : public Fixture, public ::testing::WithParamInterface<MatrixCase> {
 protected:
  Seen Look(const GUID& id) {
    Seen seen;
    const ZrBase::SmartPtrI<CubeInfo> entry = PoolEntry(id);
    if (!entry) return seen;
    // Read once, so that the three flags below come from the same status word.
    const uint32_t status = entry->GetInstance()->GetStatusWord();
    seen.pooled = true;
    seen.foreign = entry->GetInstance()->IsForeign();
    seen.active = (status & Status::kActive) != 0;
    seen.filed = (status & Status::kFilesWritten) != 0;
    seen.loaded = (status & Status::kLoaded) != 0;
    return seen;
  }
  void ExpectSeen(const Seen& seen, const Seen& expected) {
    EXPECT_EQ(seen.pooled, expected.pooled);
    EXPECT_EQ(seen.foreign, expected.foreign);
    EXPECT_EQ(seen.active, expected.active);
    EXPECT_EQ(seen.filed, expected.filed);
    EXPECT_EQ(seen.loaded, expected.loaded);
  }
};

TEST_P(OpCodeMatrix, PoolTableNotificationAndResult) {
  const MatrixCase& c = GetParam();
  SetCheckDuplicates(c.checkDuplicates);
  const ZrBase::SmartPtrI<CubeLookupTable> table = PlaceSender(c.sender);
  PooledCube pooled = AddCube(1, c.op.before);
  // The first argument holds the bits to set, the second the bits to clear.
  if (c.op.beforeUnfiled) pooled.cube->ChangeStatus(0, Status::kFilesWritten);
  const ZrCOM::ComPtr<CLYRCubeInst> info = RemoteInfo(pooled);
  const GUID definitionId = pooled.cube->GetField(&CubeInfoRecord::definitionId);
  // Without this entry the check for an empty table at the end would pass even if the deletion
  // never touched the table.
  if (table && c.op.opCode == 2) {
    ASSERT_EQ(Deliver(1, info.Get()), S_OK);  // the sender's table names the cube first
    ASSERT_EQ(TableIds(*table, definitionId).size(), 1u);
  }
  // Taken after the set-up delivery, because a queued batch must leave the cube exactly as it is
  // now.
  const Seen before = Look(pooled.id);
  Host().Calls().ClearLog();
  // The set-up delivery of op code 1 sends a notification 6 of its own; counting from here keeps
  // it out of the Deleted case, which expects none.
  const size_t notifiedBefore = Notifications().size();

  EXPECT_EQ(Deliver(c.op.opCode, info.Get()), S_OK);

  // Of the six pairs of sender and switch, two queue the batch, the two with a ready sender apply
  // it at once, and the two left over take the unapplied outcome.
  const bool queued = c.checkDuplicates && c.sender != Sender::kReady;
  EXPECT_EQ(Queued(), queued ? 1u : 0u);
  if (queued) {
    ExpectSeen(Look(pooled.id), before);
  } else if (c.sender == Sender::kReady) {
    ExpectSeen(Look(pooled.id), c.op.applied);
  } else {
    ExpectSeen(Look(pooled.id), c.op.unapplied);
  }
  const bool applied = c.sender == Sender::kReady;
  const std::vector<LONG> notifications = Notifications();
  const bool notified6 = std::count(notifications.begin() + static_cast<ptrdiff_t>(notifiedBefore),
                                    notifications.end(), 6) > 0;
  EXPECT_EQ(notified6, applied && c.op.notified);
  if (table) {
    const std::vector<GUID> ids = TableIds(*table, definitionId);
    // Comparing the whole list also catches a duplicate entry. Only a creation adds the id; the
    // other op codes leave the table without it, even while the cube stays pooled.
    EXPECT_EQ(ids, c.op.opCode == 1 ? std::vector<GUID>{pooled.id} : std::vector<GUID>{});
  }
  if (applied && c.op.applied.pooled && c.op.opCode == 1) {
    EXPECT_EQ(PoolEntry(pooled.id)->GetInstance()->GetCubeDirectory(), kNodePath);
  }
}

INSTANTIATE_TEST_SUITE_P(Cluster, OpCodeMatrix, ::testing::ValuesIn(Matrix()), MatrixName);

}  // namespace
}  // namespace ClusterTest
