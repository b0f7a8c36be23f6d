// Which cube stays when another node announces one that answers the same
// request as a local cube; queued batches applied later end as batches
// applied in order; the search of another node's table in its modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CubeServer/cluster/cluster_change_support.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cluster_fixture.h"

namespace ClusterTest {
namespace {

class ResolutionTest : public Fixture {
 protected:
  // Lists `cube` in `table` under its definition, empty level-2 key and the
  // level-1 key of its cube info.
  static void List(CubeLookupTable& table, CLYRCubeInst* cube) {
    CubeLKUPL1Key level1;
    ASSERT_EQ(ClusterChange::BuildLevel1Key(static_cast<ICLYRCubeInfo*>(cube), level1), S_OK);
    const GUID definitionId = cube->GetField(&CubeInfoRecord::definitionId);
    const GUID id = cube->GetField(&CubeInfoRecord::cubeInstanceId);
    auto bucket = table.LockBucketOf(definitionId);
    CubeLKUPItem* item = bucket.Get(definitionId);
    if (item == nullptr) {
      ZrBase::SmartPtrI<CubeLKUPItem> created = MakeCounted<CubeLKUPItem>(definitionId);
      ASSERT_TRUE(table.Insert(created.Get(), definitionId));
      item = created.Get();
    }
    ZrBase::SmartPtrI<CubeLKUPL1Item>& entries = item->Entries()[CLYRReportCacheL2MapKey()];
    if (!entries) entries = MakeCounted<CubeLKUPL1Item>();
    entries->Entries()[level1] = id;
  }
  CubeLookupTable& LocalTable() { return *Fields(*manager_.Get()).lookupTable_.Get(); }
  // The op-2 messages broadcast.
  size_t AnnouncedDeletions() {
    size_t count = 0;
    for (const CubeHost::ClusterBroadcast& batch : cluster_->Broadcasts()) {
      count += static_cast<size_t>(std::count(batch.opCodes.begin(), batch.opCodes.end(), 2u));
    }
    return count;
  }
};

struct DuplicateCase {
  const char* name;
  CubeState local;
  bool localNotReady;    // neither published nor data ready
  double localTimeShift;  // days added to the local cube's update time
  bool kept;
};

class DuplicateTable : public ResolutionTest, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateTable, TheNewerCubeStays) {
  const DuplicateCase& c = GetParam();
  PooledCube local = AddCube(1, c.local);
  if (c.localNotReady) local.cube->ChangeStatus(0, Status::kDataReady);
  local.cube->SetField(&CubeInfoRecord::updateTime, ZrDataType::DateTime(46000.25 + c.localTimeShift));
  List(LocalTable(), local.cube);
  // NODE2's cube for the same request, under its own id.
  PooledCube twin = AddCube(2, {.foreign = true});
  ZrCOM::ComPtr<CLYRCubeInst> remote = RemoteInfo(twin);
  remote->SetField(&CubeInfoRecord::updateTime, ZrDataType::DateTime(46000.25));

  EXPECT_EQ(manager_->hKeepOrRemoveLocalCube(static_cast<ICLYRCubeInfo*>(remote.Get()), nullptr), S_OK);

  EXPECT_EQ(manager_->Pooled(local.id), c.kept);
  EXPECT_EQ(TableIds(LocalTable(), local.cube->GetField(&CubeInfoRecord::definitionId)).size(), c.kept ? 1u : 0u);
  EXPECT_EQ(AnnouncedDeletions(), c.kept ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cluster, DuplicateTable,
    ::testing::Values(DuplicateCase{"BeingPublishedIsKept", {.publishing = true}, false, -1.0, true},
                      DuplicateCase{"EqualTimeIsKept", {}, false, 0.0, true},
                      DuplicateCase{"NewerIsKept", {}, false, 1.0, true},
                      DuplicateCase{"OlderIsDeletedOnEveryNode", {}, false, -1.0, false},
                      DuplicateCase{"NotDataReadyIsDeletedOnEveryNode", {}, true, 1.0, false}),
    [](const ::testing::TestParamInfo<DuplicateCase>& info) { return std::string(info.param.name); });

// The local entry that names the announced cube's own id (the cube came back
// as the sender's foreign cube) goes; the cube stays and no node is told to
// delete it.
TEST_F(ResolutionTest, AnEntryNamingTheAnnouncedCubeNeverDeletesIt) {
  PooledCube returned = AddCube(1, {.foreign = true});
  returned.cube->ChangeStatus(0, Status::kDataReady);
  List(LocalTable(), returned.cube);
  const ZrCOM::ComPtr<CLYRCubeInst> remote = RemoteInfo(returned);

  EXPECT_EQ(manager_->hKeepOrRemoveLocalCube(static_cast<ICLYRCubeInfo*>(remote.Get()), nullptr), S_OK);

  EXPECT_TRUE(manager_->Pooled(returned.id));
  EXPECT_EQ(AnnouncedDeletions(), 0u);
  EXPECT_TRUE(TableIds(LocalTable(), returned.cube->GetField(&CubeInfoRecord::definitionId)).empty());
}

// A local cube with the announced id is replaced by the sender's cube.
TEST_F(ResolutionTest, AnnouncedIdOfALocalCubeReturnsAsTheSendersCube) {
  PlaceSender(Sender::kReady);
  PooledCube local = AddCube(1, {});
  const ZrCOM::ComPtr<CLYRCubeInst> remote = RemoteInfo(local);
  EXPECT_EQ(Deliver(1, remote.Get()), S_OK);
  const ZrBase::SmartPtrI<CubeInfo> entry = PoolEntry(local.id);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->GetInstance()->IsForeign());
  EXPECT_EQ(entry->GetInstance()->GetCubeDirectory(), kNodePath);
}

// Batches queued while the sender's table was missing, then taken and
// applied, end as the same batches applied in arrival order.
TEST_F(ResolutionTest, QueuedBatchesEndAsBatchesAppliedInOrder) {
  const auto run = [this](bool queued) {
    SetCheckDuplicates(true);
    PooledCube pooled = AddCube(1, {.foreign = true});
    const ZrCOM::ComPtr<CLYRCubeInst> info = RemoteInfo(pooled);
    PlaceSender(queued ? Sender::kWithoutTable : Sender::kReady);
    EXPECT_EQ(Deliver(1, info.Get()), S_OK);
    EXPECT_EQ(Deliver(4, info.Get()), S_OK);
    EXPECT_EQ(Deliver(3, info.Get()), S_OK);
    EXPECT_EQ(Deliver(4, info.Get()), S_OK);
    if (queued) {
      EXPECT_EQ(Queued(), 4u);
      PlaceSender(Sender::kReady, false);
      ClusterMessageQueue* queue = nullptr;
      ZrSynch::SmartPtr<ClusterMessageQueue> held;
      {
        ClusterFields& fields = Fields(*manager_.Get());
        ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
        held = fields.nodeQueues_[kNode];
        queue = held.Get();
      }
      std::vector<ULONG> codes;
      std::vector<ZrCOM::ComPtr<ICLYRCubeInfo>> infos;
      std::vector<ZrCOM::ComPtr<IUnknown>> prompts;
      EXPECT_EQ(manager_->hTakeQueuedMessages(4, kNode, queue, &codes, &infos, &prompts), S_OK);
      EXPECT_EQ(codes, (std::vector<ULONG>{1, 4, 3, 4}));
      EXPECT_EQ(Queued(), 0u);
      std::vector<ICLYRCubeInfo*> rawInfos;
      std::vector<IUnknown*> rawPrompts;
      for (size_t at = 0; at < codes.size(); ++at) {
        rawInfos.push_back(infos[at].Get());
        rawPrompts.push_back(prompts[at].Get());
      }
      EXPECT_EQ(manager_->ClusterCubeChange(4, kNode, codes.data(), rawInfos.data(), rawPrompts.data()), S_OK);
    }
    const ZrBase::SmartPtrI<CubeInfo> entry = PoolEntry(pooled.id);
    EXPECT_TRUE(entry);
    return entry ? entry->GetInstance()->GetStatusWord() & ~Status::kKeyTypeMask : 0u;
  };
  const uint32_t inOrder = run(false);
  // A fresh manager state for the queued run.
  std::map<std::u16string, ClusterNodeEntry> dropped;  // its tables go after the cluster lock
  {
    ClusterFields& fields = Fields(*manager_.Get());
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    dropped.swap(fields.clusterMap_);
  }
  manager_->DeleteCubeInst(manager_->poolTable_.Get(), CubeInstTest::CubeId(1), false);
  const uint32_t queued = run(true);
  EXPECT_EQ(queued, inOrder);
  EXPECT_EQ(inOrder & Status::kActive, 0u);
}

// The search of NODE2's table: one row per mode, with the cube pooled here
// or not and NODE2 up or down.
struct SearchCase {
  const char* name;
  LONG mode;
  bool pooledHere;
  bool nodeDown;
  HRESULT result;
  bool found;      // the cube id is given
  bool retrieved;  // a report instance is given
};

class SearchTable : public ResolutionTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTable, FindsAddsAndRetrieves) {
  const SearchCase& c = GetParam();
  const ZrBase::SmartPtrI<CubeLookupTable> table = PlaceSender(Sender::kReady);
  PooledCube remote = AddCube(1, {.foreign = true});
  List(*table, remote.cube);
  CubeLKUPL1Key level1;
  ASSERT_EQ(ClusterChange::BuildLevel1Key(static_cast<ICLYRCubeInfo*>(remote.cube), level1), S_OK);
  const GUID definitionId = remote.cube->GetField(&CubeInfoRecord::definitionId);
  if (!c.pooledHere) manager_->DeleteCubeInst(manager_->poolTable_.Get(), remote.id, false);
  cluster_->SetNodeDown(kNode, c.nodeDown);

  const CLYRReportCacheL2MapKey level2;
  GUID version{};
  GUID cubeId{};
  ZrCOM::ComPtr<ICLYRReportInstance> instance;
  EXPECT_EQ(manager_->hFindRemoteCubeInst(c.mode, definitionId, &level2, level1, &version, &cubeId,
                                          instance.Receive(), false),
            c.result);
  EXPECT_EQ(cubeId, c.found ? remote.id : GUID_NULL);
  EXPECT_EQ(instance.Get() != nullptr, c.retrieved);
  // Only a search that may add one leaves the cube in the pool.
  EXPECT_EQ(manager_->Pooled(remote.id), c.pooledHere || c.found);
}

constexpr HRESULT kNotFound = KPL_CUBEENTRY_NOT_FOUND;

INSTANTIATE_TEST_SUITE_P(
    Cluster, SearchTable,
    ::testing::Values(SearchCase{"ViewAddsAndRetrieves", 0, false, false, S_OK, true, true},
                      SearchCase{"ViewOfAPooledCube", 0, true, false, S_OK, true, true},
                      SearchCase{"ViewNodeDown", 0, false, true, kNotFound, false, false},
                      SearchCase{"DocumentDataSet", 1, false, false, S_OK, true, true},
                      SearchCase{"ExactKeys", 2, false, false, S_OK, true, true},
                      SearchCase{"IncrementalRefresh", 3, false, false, S_OK, true, true},
                      SearchCase{"QuotaGivesTheIdOnly", 4, false, false, S_OK, true, false},
                      SearchCase{"QuotaNodeDown", 4, false, true, kNotFound, false, false},
                      SearchCase{"LookupOnlyNeverAdds", 5, false, false, S_FALSE, false, false},
                      SearchCase{"LookupOnlyOfAPooledCube", 5, true, true, S_OK, true, false}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ClusterTest
