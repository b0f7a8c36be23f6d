// A node that joins, read from a real folder through the host's processing
// units: its cube infos are read by jobs, a cube whose info cannot be read
// loses exactly the entry it came from (an equal level-1 key under another
// level-2 key stays), and with loading at start the node's active cubes are
// handed to page-in jobs, the most used first and, among equal hits, the
// smallest; those on the start list are loaded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_inst_log.h"
#include "host/processing_units.h"
#include "host/project_settings.h"
#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "tests/support/cluster_node_folder.h"
#include "tests/support/manager_tables_fixture.h"

namespace ClusterTest {
namespace {

// The manager's processing units, project settings and start list.
struct LoadingFields : CLYRCubeManager {
  using CLYRCubeManager::evaluationUnits_;
  using CLYRCubeManager::firstUnit_;
  using CLYRCubeManager::loadAtStartIds_;
  using CLYRCubeManager::maxCubeMemoryKB_;
  using CLYRCubeManager::projectSettings_;
};

class RemoteCubesTest : public NodeFolderFixture {
 protected:
  RemoteCubesTest() {
    auto& fields = static_cast<LoadingFields&>(*static_cast<CLYRCubeManager*>(manager_.Get()));
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    // One thread: the jobs run in the order they are handed over.
    fields.evaluationUnits_ = ZrCOM::ComPtr<ICLYREvaluationUnitService>(
        CubeHost::MakeHostObject<CubeHost::ProcessingUnits>(Host().SharedCalls(), 1).Get());
    fields.firstUnit_ = 1;
    fields.projectSettings_ = ZrCOM::ComPtr<ICLYRProjectSettings>(Host().Settings());
  }
  void LoadAtStart(const std::vector<GUID>& ids) {
    Host().Settings()->PutSetting(ProjectSetting::kLoadAtStart, 1);
    auto& fields = static_cast<LoadingFields&>(*static_cast<CLYRCubeManager*>(manager_.Get()));
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    fields.loadAtStartIds_.insert(ids.begin(), ids.end());
  }
  // The ids of the cubes paged in, in the order their jobs ran.
  std::vector<std::string> PagedIn() const {
    std::vector<std::string> ids;
    const std::string start = "Evluation loading cube instance with ID ";
    for (const ZrLog::Record& record : capture_.GetRecords()) {
      if (record.text.rfind(start, 0) == 0) ids.push_back(record.text.substr(start.size(), 38));
    }
    return ids;
  }
  static std::string Text(const GUID& id) { return ZrBase::WideCharToUTF8(ZrBase::Guid2RegistryString(id)); }
  bool Loaded(const GUID& id) {
    const ZrBase::SmartPtrI<CubeInfo> entry = PoolEntry(id);
    return entry && (entry->GetInstance()->GetStatusWord() & Status::kLoaded) != 0;
  }
  std::vector<GUID> NodeIds() {
    const ZrBase::SmartPtrI<CubeLookupTable> table = NodeTable();
    return table ? TableIds(*table.Get(), CubeInstTest::kDefinitionId) : std::vector<GUID>{};
  }

  ZrLog::ScopedConfiguration traces_{"Cube Server:Trace,COM:Error"};
  ZrLog::RecordCapture capture_;
};

TEST_F(RemoteCubesTest, TheNodesCubesAreReadByJobsAndPagedInMostUsedFirst) {
  const GUID often = WriteCube(1, kNode, 64, 9);
  const GUID large = WriteCube(2, kNode, 400, 5);
  const GUID small = WriteCube(3, kNode, 64, 5);
  const GUID south = WriteCube(4, kNode, 64, 1);
  const GUID missingNorth = CubeInstTest::CubeId(5);
  const GUID missingSouth = CubeInstTest::CubeId(6);
  const CLYRReportCacheL2MapKey north = manager_tables_test::KeyFromAnswers(Host(), {{u"Region", u"North"}});
  const CLYRReportCacheL2MapKey southKey = manager_tables_test::KeyFromAnswers(Host(), {{u"Region", u"South"}});
  const CubeLKUPL1Key english({1033}, {});
  const GUID report = CubeInstTest::kDefinitionId;
  // Under each level-2 key one level-1 key names a cube without files, and
  // the other level-2 key names a sound cube under that same level-1 key.
  WriteTable({{report, north, {}, often},
              {report, north, english, missingNorth},
              {report, southKey, {}, missingSouth},
              {report, southKey, english, south},
              {report, {}, {}, large},
              {report, {}, english, small}});
  LoadAtStart({often, large, small});

  ASSERT_EQ(Update({self_, kNode}), S_OK);
  ASSERT_TRUE(Ready(kNode));
  for (const GUID& id : {often, large, small, south}) {
    EXPECT_TRUE(manager_->Pooled(id)) << Text(id);
    EXPECT_TRUE(PoolEntry(id) && PoolEntry(id)->GetInstance()->IsForeign()) << Text(id);
  }
  for (const GUID& id : {missingNorth, missingSouth}) EXPECT_FALSE(manager_->Pooled(id)) << Text(id);
  // Only the entries of the cubes without files left the node's table.
  std::vector<GUID> ids = NodeIds();
  std::sort(ids.begin(), ids.end(), GuidLessC());
  std::vector<GUID> sound{often, large, small, south};
  std::sort(sound.begin(), sound.end(), GuidLessC());
  EXPECT_EQ(ids, sound);
  // Most hits first, the smaller of equal hits first; only the cubes on the
  // start list are loaded.
  EXPECT_EQ(PagedIn(), (std::vector<std::string>{Text(often), Text(small), Text(large), Text(south)}));
  for (const GUID& id : {often, large, small}) EXPECT_TRUE(Loaded(id)) << Text(id);
  EXPECT_FALSE(Loaded(south));

  ASSERT_EQ(Update({self_}), S_OK);
  for (const GUID& id : sound) EXPECT_FALSE(manager_->Pooled(id)) << Text(id);
}

// Without processing units the cubes are added one by one in the table's
// order and paged in until memory refuses one; the cubes after it are added
// but not paged in, even one that would fit.
TEST_F(RemoteCubesTest, WithoutProcessingUnitsPagingInStopsAtTheFirstMemoryRefusal) {
  const GUID first = WriteCube(1, kNode, 400);
  const GUID refused = WriteCube(2, kNode, 400);
  const GUID fitting = WriteCube(3, kNode, 64);
  const GUID report = CubeInstTest::kDefinitionId;
  // Level-1 keys order by their locale sets: {} before {1} before {2}.
  WriteTable({{report, {}, {}, first}, {report, {}, CubeLKUPL1Key({1}, {}), refused},
              {report, {}, CubeLKUPL1Key({2}, {}), fitting}});
  LoadAtStart({first, refused, fitting});
  {
    auto& fields = static_cast<LoadingFields&>(*static_cast<CLYRCubeManager*>(manager_.Get()));
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    fields.evaluationUnits_.Reset();
    fields.maxCubeMemoryKB_ = 12;  // one cube of 9 KB and one of 1 KB
  }
  ASSERT_EQ(Update({self_, kNode}), S_OK);
  ASSERT_TRUE(Ready(kNode));
  for (const GUID& id : {first, refused, fitting}) EXPECT_TRUE(manager_->Pooled(id)) << Text(id);
  EXPECT_TRUE(Loaded(first));
  EXPECT_FALSE(Loaded(refused));
  EXPECT_FALSE(Loaded(fitting));
}

// A master index that its writer holds locked: the node joins with an empty
// table and is ready; its cubes come later with its messages.
TEST_F(RemoteCubesTest, ALockedMasterLetsTheNodeJoinWithAnEmptyTable) {
  const GUID cube = WriteCube(1);
  WriteTable({{CubeInstTest::kDefinitionId, {}, {}, cube}});
  // Readers try their lock once.
  const CubeInstTest::GlobalsOverRegistry noWait(0);
  const int fd = ::open(Node("CubeLKUP0.idx").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  const HRESULT updated = Update({self_, kNode});
  ::close(fd);
  ASSERT_EQ(updated, S_OK);
  EXPECT_TRUE(Ready(kNode));
  ASSERT_TRUE(NodeTable());
  EXPECT_EQ(NodeTable()->GetItemCount(), 0);
  EXPECT_FALSE(manager_->Pooled(cube));
}

// Processing units that run the jobs in place, after `before` ran: the
// node's entry can be made to go while the node is read.
class InPlaceUnits : public CubeHost::HostObject<ICLYREvaluationUnitService> {
 public:
  explicit InPlaceUnits(std::function<void()> before) : before_(std::move(before)) {}
  HRESULT RunEvaluations(LONG count, CLYREvaluation* const* jobs, LONG) override {
    before_();
    for (LONG at = 0; at < count; ++at) jobs[at]->put_ResultCode(jobs[at]->Execute());
    return S_OK;
  }
  HRESULT ReleaseEvaluationUnit(LONG, LONG, LONG) override { return S_OK; }
  HRESULT ReserveUnits(LONG*, LONG*) override { return S_OK; }
  HRESULT GiveBackUnits(LONG, LONG) override { return S_OK; }

 private:
  std::function<void()> before_;
};

// The node leaves while its cube infos are read: the cubes they bring leave
// with it, and none is paged in.
TEST_F(RemoteCubesTest, ANodeThatLeavesWhileItIsReadLeavesNoCubesBehind) {
  const GUID cube = WriteCube(1);
  WriteTable({{CubeInstTest::kDefinitionId, {}, {}, cube}});
  LoadAtStart({cube});
  {
    auto& fields = static_cast<LoadingFields&>(*static_cast<CLYRCubeManager*>(manager_.Get()));
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    fields.evaluationUnits_ = ZrCOM::ComPtr<ICLYREvaluationUnitService>(
        CubeHost::MakeHostObject<InPlaceUnits>([this] { manager_->hRemoveClusterNode(kNode); }).Get());
  }
  ASSERT_EQ(Update({self_, kNode}), S_OK);
  EXPECT_FALSE(Member(kNode));
  EXPECT_FALSE(manager_->Pooled(cube));
  EXPECT_TRUE(PagedIn().empty());
}

// Messages of the node that arrive while its table is read are queued (the
// duplicate check is on) and applied one by one in arrival order before the
// node is ready: a cube published and then deleted is gone (applied as one
// batch, the deletion would leave it pooled).
TEST_F(RemoteCubesTest, MessagesQueuedWhileTheNodeIsReadAreAppliedInOrderBeforeItIsReady) {
  SetCheckDuplicates(true);
  const GUID inTable = WriteCube(1);
  const GUID announced = WriteCube(2);
  const GUID kept = WriteCube(3);
  WriteTable({{CubeInstTest::kDefinitionId, {}, {}, inTable}});
  const ZrCOM::ComPtr<CLYRCubeInst> announcedInfo = env_.NewCube(announced);
  ASSERT_EQ(announcedInfo->LoadCubeInfo(env_.Folder() + u"\\node2"), S_OK);
  const ZrCOM::ComPtr<CLYRCubeInst> keptInfo = env_.NewCube(kept);
  ASSERT_EQ(keptInfo->LoadCubeInfo(env_.Folder() + u"\\node2"), S_OK);
  // Another locale: another entry of the node's table than the first cube's.
  keptInfo->SetField(&CubeInfoRecord::localeIds, std::set<int32_t>{2052});
  // As the node sends them: its own name as their server.
  for (CLYRCubeInst* info : {announcedInfo.Get(), keptInfo.Get()}) info->SetField(&CubeInfoRecord::serverName, kNode);
  size_t queuedWhileRead = 0;
  bool readyWhileRead = true;
  {
    auto& fields = static_cast<LoadingFields&>(*static_cast<CLYRCubeManager*>(manager_.Get()));
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    fields.evaluationUnits_ = ZrCOM::ComPtr<ICLYREvaluationUnitService>(
        CubeHost::MakeHostObject<InPlaceUnits>([&] {
          EXPECT_EQ(Deliver(1, announcedInfo.Get()), S_OK);
          EXPECT_EQ(Deliver(1, keptInfo.Get()), S_OK);
          EXPECT_EQ(Deliver(2, announcedInfo.Get()), S_OK);
          queuedWhileRead = Queued();
          readyWhileRead = Ready(kNode);
        }).Get());
  }
  ASSERT_EQ(Update({self_, kNode}), S_OK);
  EXPECT_EQ(queuedWhileRead, 3u);
  EXPECT_FALSE(readyWhileRead);
  EXPECT_TRUE(Ready(kNode));
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(manager_->Pooled(inTable));
  EXPECT_TRUE(manager_->Pooled(kept));
  EXPECT_FALSE(manager_->Pooled(announced));
}

}  // namespace
}  // namespace ClusterTest
