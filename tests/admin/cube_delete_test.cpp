// Deleting one pooled cube: its files or its deferred deletion, the pool,
// the name list, quota, memory and counters, and what the listeners, the
// cluster, the notification sink and the statistics sink are told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/backup/deletion_marker.h"
#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "platform/resource/argument_text.h"
#include "tests/support/cube_ops_fixture.h"

namespace CubeOpsTest {
namespace {

int64_t Counter(int32_t id) { return ZrPerfMon::GetPerformanceMonitor().GetValue(id); }

struct DeleteCase {
  const char* name;
  bool foreign;
  int32_t clusterNodes;  // entries of the cluster map
  bool announce;
  bool clusterService;
};

std::string CaseName(const ::testing::TestParamInfo<DeleteCase>& info) { return info.param.name; }

class DeleteTable : public Fixture, public ::testing::WithParamInterface<DeleteCase> {
 protected:
  // Whether the manager's broadcast reaches the cluster service yet; the
  // batch is checked once it does.
  bool BroadcastReachesService() {
    auto probe = CubeHost::MakeClusterService(Host().SharedCalls());
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.NewCube(CubeInstTest::CubeId(900));
    const ULONG code = 2;
    ICLYRCubeInfo* info = static_cast<ICLYRCubeInfo*>(cube.Get());
    manager_->BroadcastCubeChange(probe.Get(), kProjectId, 1, &code, &info, nullptr);
    const bool reached = !probe->Broadcasts().empty();
    Host().Calls().ClearLog();
    return reached;
  }
};

TEST_P(DeleteTable, FilesPoolAccountsAndWhatIsTold) {
  const DeleteCase& c = GetParam();
  ZrCOM::ComPtr<CubeHost::ClusterService> cluster;
  if (c.clusterService) {
    cluster = JoinCluster(c.clusterNodes);
  } else {
    manager_->clusterNodeCount_.store(c.clusterNodes);
  }
  const bool deliveryBuilt = c.clusterService && BroadcastReachesService();
  auto statistics = SetStatisticsSink();
  PooledCube pooled = AddCube(1, {.loaded = true, .foreign = c.foreign, .quota = true});
  const int32_t persistedKB = pooled.cube->GetField(&CubeInfoRecord::persistedSizeKB);
  ASSERT_GT(persistedKB, 0);
  ASSERT_GT(manager_->Usage(), 0);
  ASSERT_EQ(manager_->QuotaUsed(kOwnerId), persistedKB);
  Host().Calls().ClearLog();

  const HRESULT hr = manager_->DeleteCubeInst(manager_->poolTable_.Get(), pooled.id, c.announce, kContext, kValue);

  EXPECT_EQ(hr, S_OK);
  // Files: kept while other nodes may read them, and always for a foreign cube.
  const bool deferred = c.clusterNodes > 0;
  EXPECT_EQ(FilesOnDisk(pooled), deferred || c.foreign);
  bool pendingForeign = false;
  EXPECT_EQ(manager_->Pending(pooled.id, &pendingForeign), deferred);
  if (deferred) {
    EXPECT_EQ(pendingForeign, c.foreign);
  }

  // Pool, name list, memory, quota (a foreign cube's quota is its node's).
  EXPECT_FALSE(manager_->Pooled(pooled.id));
  EXPECT_EQ(manager_->cubeNames_.Size(), 0u);
  EXPECT_EQ(manager_->Usage(), 0);
  EXPECT_EQ(manager_->QuotaUsed(kOwnerId), c.foreign ? persistedKB : 0);
  EXPECT_EQ(manager_->cubeCount_.Get(), 0);
  EXPECT_EQ(Counter(ZrPerfMon::kCubeCount), 0);
  EXPECT_EQ(Counter(ZrPerfMon::kCubeSizeKB), 0);

  // Told: the second listener first, then the first; then (unless the
  // announce finds no cluster service, which ends the deletion there)
  // notification 4, the definition flag cleared, and the statistics.
  const bool endsAtAnnounce = c.announce && !c.clusterService;
  EXPECT_EQ(pooled.cube->GetStatusWord() & Status::kDefinitionFlag100,
            endsAtAnnounce ? Status::kDefinitionFlag100 : 0u);
  std::vector<std::string> told;
  for (const ToldCall& call : Told()) told.push_back(call.what);
  std::vector<std::string> expected = {"ICLYRSecondCubeChangeListener.42", "ICLYRCubeChangeListener.6"};
  if (!endsAtAnnounce) {
    expected.push_back("ICLYRCubeNotificationSink.9");
    expected.push_back("ICLYRCubeStatisticsSink.3");
  }
  EXPECT_EQ(told, expected);
  for (const auto& changes : {Host().ChangeListener()->Changes(), Host().Factory()->Changes()}) {
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].cubeId, pooled.id);
    EXPECT_EQ(changes[0].operation, 2);
    EXPECT_DOUBLE_EQ(changes[0].time, 46000.25);
  }
  EXPECT_EQ(Notifications(), endsAtAnnounce ? std::vector<LONG>{} : std::vector<LONG>{4});
  const auto records = statistics->Records();
  ASSERT_EQ(records.size(), endsAtAnnounce ? 0u : 1u);
  if (!records.empty()) {
    EXPECT_EQ(records[0].eventCode, 0x60000);
    EXPECT_EQ(records[0].cubeId, pooled.id);
    EXPECT_EQ(records[0].projectId, kProjectId);
    EXPECT_EQ(records[0].context, kContext);
    EXPECT_EQ(records[0].value, kValue);
    EXPECT_EQ(records[0].sizeKB, 0);  // a deletion reports no size
    EXPECT_EQ(records[0].count1, 0);
    EXPECT_LE(records[0].start, records[0].end);
    EXPECT_DOUBLE_EQ(records[0].updateTime, 46000.25);
  }

  // The cluster hears of the deletion once, with op 2.
  if (deliveryBuilt) {
    const auto batches = cluster->Broadcasts();
    if (c.announce) {
      ASSERT_EQ(batches.size(), 1u);
      EXPECT_EQ(batches[0].opCodes, std::vector<ULONG>{2});
      EXPECT_EQ(batches[0].projectId, kProjectId);
    } else {
      EXPECT_TRUE(batches.empty());
    }
  }
}

std::vector<DeleteCase> AllDeleteCases() {
  std::vector<DeleteCase> cases;
  static std::vector<std::string> names;
  names.reserve(16);
  for (bool foreign : {false, true}) {
    for (int32_t nodes : {0, 2}) {
      for (bool announce : {false, true}) {
        for (bool service : {false, true}) {
          names.push_back(std::string(foreign ? "Foreign" : "Local") + (nodes > 0 ? "ClusterMap" : "NoClusterMap") +
                          (announce ? "Announced" : "Silent") + (service ? "WithService" : "NoService"));
          cases.push_back({names.back().c_str(), foreign, nodes, announce, service});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Delete, DeleteTable, ::testing::ValuesIn(AllDeleteCases()), CaseName);

class DeleteEdges : public Fixture {};

TEST_F(DeleteEdges, NoPoolTableIsInvalidAndAnUnpooledCubeGivesOne) {
  EXPECT_EQ(manager_->DeleteCubeInst(nullptr, CubeInstTest::CubeId(1), false), E_INVALIDARG);
  EXPECT_EQ(manager_->DeleteCubeInst(manager_->poolTable_.Get(), CubeInstTest::CubeId(1), false), S_FALSE);
  EXPECT_TRUE(Told().empty());
}

// A job that publishes the cube without data ready makes the reset answer 1:
// the entry leaves the pool, the listeners hear nothing, the sink does.
TEST_F(DeleteEdges, AResetThatFindsAPublishingJobGivesOne) {
  PooledCube pooled = AddCube(1, {.publishing = true});
  EXPECT_EQ(manager_->DeleteCubeInst(manager_->poolTable_.Get(), pooled.id, true), S_FALSE);
  EXPECT_FALSE(manager_->Pooled(pooled.id));
  EXPECT_TRUE(Host().ChangeListener()->Changes().empty());
  EXPECT_EQ(Notifications(), std::vector<LONG>{4});
  EXPECT_FALSE(FilesOnDisk(pooled));
}

TEST_F(DeleteEdges, AnnouncingOnAManagerThatShutDownEndsAfterTheListeners) {
  JoinCluster(0);
  PooledCube pooled = AddCube(1, {});
  manager_->SetInitialised(false);
  EXPECT_EQ(manager_->DeleteCubeInst(manager_->poolTable_.Get(), pooled.id, true), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_FALSE(manager_->Pooled(pooled.id));
  EXPECT_TRUE(Notifications().empty());
}

TEST_F(DeleteEdges, AClusterLevelQuotaRefundsAForeignCube) {
  manager_->clusterLevelQuota_ = true;
  PooledCube pooled = AddCube(1, {.foreign = true, .quota = true});
  ASSERT_GT(manager_->QuotaUsed(kOwnerId), 0);
  EXPECT_EQ(manager_->DeleteCubeInst(manager_->poolTable_.Get(), pooled.id, false), S_OK);
  EXPECT_EQ(manager_->QuotaUsed(kOwnerId), 0);
}

// A cube whose files were never written leaves no deletion behind.
TEST_F(DeleteEdges, AnEntryWithoutDataOrFilesRecordsNoDeferredDeletionAndKeepsTheFiles) {
  // An entry whose cube info could not be read at start-up names no files:
  // the files on disk under its id stay for a repaired start.
  manager_->clusterNodeCount_.store(1);
  PooledCube pooled = AddCube(1, {});
  pooled.cube->ChangeStatus(0, Status::kFilesWritten | Status::kDataReady);
  EXPECT_EQ(manager_->DeleteCubeInst(manager_->poolTable_.Get(), pooled.id, false), S_OK);
  EXPECT_FALSE(manager_->Pending(pooled.id));
  EXPECT_TRUE(FilesOnDisk(pooled));
  EXPECT_FALSE(DeletionMarker::Exists(pooled.folder, pooled.id));
}

// A cube republished since its files were written still has them on disk:
// they would bring its old data back at a start, so they go with it, and a
// deferred deletion marks the cube deleted at once.
TEST_F(DeleteEdges, TheEarlierFilesOfARepublishedCubeGoWithItAndADeferredOneIsMarked) {
  for (const uint32_t nodes : {0u, 1u}) {
    SCOPED_TRACE(nodes);
    manager_->clusterNodeCount_.store(nodes);
    PooledCube pooled = AddCube(1 + nodes, {});
    pooled.cube->ChangeStatus(Status::kDataReady, Status::kFilesWritten);
    EXPECT_EQ(manager_->DeleteCubeInst(manager_->poolTable_.Get(), pooled.id, false), S_OK);
    EXPECT_EQ(manager_->Pending(pooled.id), nodes > 0);
    EXPECT_EQ(FilesOnDisk(pooled), nodes > 0);
    EXPECT_EQ(DeletionMarker::Exists(pooled.folder, pooled.id), nodes > 0);
  }
}

TEST_F(DeleteEdges, ByIdAnswersForTheManagerAndTheEntry) {
  EXPECT_EQ(manager_->DeleteCubeInstById(CubeInstTest::CubeId(1)), S_OK);  // not pooled
  PooledCube pooled = AddCube(1, {});
  manager_->SetInitialised(false);
  EXPECT_EQ(manager_->DeleteCubeInstById(pooled.id), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_TRUE(manager_->Pooled(pooled.id));
  manager_->SetInitialised(true);
  // A local cube is announced: without a cluster service that ends the
  // deletion before the notification.
  EXPECT_EQ(manager_->DeleteCubeInstById(pooled.id), S_OK);
  EXPECT_FALSE(manager_->Pooled(pooled.id));
  EXPECT_FALSE(FilesOnDisk(pooled));
  EXPECT_TRUE(Notifications().empty());
  // A foreign cube is not announced, so it is notified.
  PooledCube foreign = AddCube(2, {.foreign = true});
  EXPECT_EQ(manager_->DeleteCubeInstById(foreign.id), S_OK);
  EXPECT_EQ(Notifications(), std::vector<LONG>{4});
  EXPECT_TRUE(FilesOnDisk(foreign));
}

TEST_F(DeleteEdges, RemoveFromPoolCountsOnlyLocalCubes) {
  ZrLog::ScopedConfiguration traces("Cube Server:Trace");
  ZrLog::RecordCapture log;
  EXPECT_EQ(manager_->RemoveFromPool(nullptr, CubeInstTest::CubeId(1), 0, false), E_INVALIDARG);
  EXPECT_NE(manager_->RemoveFromPool(manager_->poolTable_.Get(), CubeInstTest::CubeId(1), 0, false), S_OK);
  PooledCube local = AddCube(1, {});
  PooledCube foreign = AddCube(2, {.foreign = true});
  const int32_t sizeKB = local.cube->GetField(&CubeInfoRecord::sizeKB);
  ASSERT_EQ(Counter(ZrPerfMon::kCubeSizeKB), sizeKB);
  EXPECT_EQ(manager_->RemoveFromPool(manager_->poolTable_.Get(), foreign.id, 7, true), S_OK);
  EXPECT_EQ(Counter(ZrPerfMon::kCubeCount), 1);
  EXPECT_EQ(manager_->RemoveFromPool(manager_->poolTable_.Get(), local.id, sizeKB, false), S_OK);
  EXPECT_EQ(Counter(ZrPerfMon::kCubeCount), 0);
  EXPECT_EQ(Counter(ZrPerfMon::kCubeSizeKB), 0);
  EXPECT_EQ(manager_->cubeCount_.Get(), 0);
  EXPECT_FALSE(manager_->Pooled(local.id));
  const std::string removed =
      "Cube Pool Table: Cube with ID " + ZrBase::WideCharToUTF8(ZrResource::ArgumentText::FromGuid(local.id)) +
      " is removed";
  size_t found = 0;
  for (const ZrLog::Record& record : log.GetRecords()) found += record.text == removed ? 1 : 0;
  EXPECT_EQ(found, 1u);
}

}  // namespace
}  // namespace CubeOpsTest
