// Publishing a job's executed report instance into its pool entry: the early
// refusals, a first publish, quota and memory refusals, and the undoing of a
// failed publish.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_update_support.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "host/cluster_service.h"
#include "host/request_context.h"
#include "host/statistics_sink.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using CubeInstTest::CubeId;
using CubeInstTest::Environment;

constexpr GUID kOwner = ZrCOM::MakeGuid("5A5A0001-0000-4000-8000-000000000001");
constexpr GUID kOtherUser = ZrCOM::MakeGuid("5A5A0002-0000-4000-8000-000000000002");
constexpr LONG kRefuseCubeOperation = kUnpositionedBase + 16;
constexpr LONG kPublishFlagsOperation = 307;

// A manager set up by hand with a pool and the environment's host objects,
// without the host's initialisation.
class PublishingManager : public CLYRCubeManager {
 public:
  using CLYRCubeManager::backupDelaySeconds_;
  using CLYRCubeManager::backupRequests_;
  using CLYRCubeManager::backupThreadAlive_;
  using CLYRCubeManager::clusterLevelQuota_;
  using CLYRCubeManager::clusterService_;
  using CLYRCubeManager::cubeQuotaKB_;
  using CLYRCubeManager::initialised_;
  using CLYRCubeManager::maxCubeMemoryKB_;
  using CLYRCubeManager::memoryUsageKB_;
  using CLYRCubeManager::statisticsSink_;
  using CLYRCubeManager::userUsage_;

  void Open(Environment& environment) {
    poolTable_ = MakeCounted<CubePoolTable>(8, 3, nullptr);
    lookupTable_ = MakeCounted<CubeLookupTable>(8, 3, nullptr);
    objectSource_ = ZrCOM::ComPtr<ICLYRObjectSource>(environment.ObjectSource());
    cubeDirectory_ = environment.Folder();
    encryptionMode_ = CubeManagerDefault::kEncryptionMode;
    projectLocale_ = 1033;
    // No backup thread runs beside the tests' field changes: a backup
    // request is only counted.
    backupThreadAlive_ = true;
    initialised_ = true;
  }
  CubePoolTable& Pool() { return *poolTable_; }
};

class UpdateCubeInstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CComObject<PublishingManager>* created = nullptr;
    ASSERT_EQ(CComObject<PublishingManager>::CreateInstance(&created), S_OK);
    manager_ = ZrCOM::ComPtr<PublishingManager>(created);
    manager_->Open(env_);
  }
  void TearDown() override { manager_->initialised_ = false; }

  // An executed cube job of `user` that publishes into `cubeId`.
  ZrCOM::ComPtr<CubeInstTest::ContextReportInstance> Job(const GUID& cubeId, const GUID& user, uint64_t rows) {
    CubeHost::ReportInstanceSpec spec;
    spec.executionType = ReportInstanceValue::kExecutionCubeReport;
    spec.jobId = 7;
    spec.definitionId = CubeInstTest::kDefinitionId;
    spec.cubeInstanceId = cubeId;
    spec.user.userId = user;
    spec.user.ownerName = u"Owner";
    spec.dataRows = rows;
    spec.seed = rows;
    return CubeHost::MakeHostObject<CubeInstTest::ContextReportInstance>(env_.Host().MakeReportInstance(spec).Get());
  }

  // The pool entry a job's creation leaves: being published, no data.
  CLYRCubeInst* AddEntry(const GUID& cubeId, ICLYRReportInstance* job, bool countsForQuota = false) {
    auto entry = MakeCounted<CubeInfo>();
    CLYRCubeInst* cube = entry->GetInstance();
    cube->SetCubeDirectory(env_.Folder());
    EXPECT_EQ(cube->InitForJob(cubeId, job, {}, {}, 1033), S_OK);
    if (countsForQuota) cube->ChangeStatus(CubeInstStatus::kDefinitionFlag100, 0);
    EXPECT_TRUE(manager_->Pool().Insert(entry.Get(), cubeId));
    return cube;
  }

  static LONG SizeKB(CubeInstTest::ContextReportInstance* job) {
    LONGLONG bytes = 0;
    EXPECT_EQ(job->GetDataByteCount(&bytes), S_OK);
    return static_cast<LONG>(bytes >> 10);
  }

  bool Raised(const std::string& key) const {
    const auto keys = const_cast<Environment&>(env_).Keys().Keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  Environment env_;
  ZrCOM::ComPtr<PublishingManager> manager_;
};

TEST_F(UpdateCubeInstTest, EarlyRefusalsLeaveThePoolAlone) {
  EXPECT_EQ(manager_->UpdateCubeInst(nullptr, 0), E_INVALIDARG);

  auto job = Job(CubeId(1), kOwner, 64);
  GUID userId{};
  GUID secondId{};
  ReadRequestingUser(job.Get(), &userId, &secondId);
  EXPECT_EQ(userId, kOwner);
  env_.Host().Calls().Fail(ICLYRReportInstance::kName, 54, MakeHResult(0x80041039u));
  EXPECT_EQ(manager_->UpdateCubeInst(job.Get(), 0), MakeHResult(0x80041039u));
  env_.Host().Calls().ClearFailures();

  // No entry for the job's cube id.
  EXPECT_EQ(manager_->UpdateCubeInst(job.Get(), 0), KPL_CUBEENTRY_NOT_FOUND2);
  EXPECT_TRUE(Raised("KPL_CUBEENTRY_NOT_FOUND2"));

  manager_->initialised_ = false;
  EXPECT_EQ(manager_->UpdateCubeInst(job.Get(), 0), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_EQ(manager_->Pool().GetItemCount(), 0);
}

TEST_F(UpdateCubeInstTest, FirstPublishFillsThePooledInstanceKeepsItLoadedAndAsksForABackup) {
  auto job = Job(CubeId(2), kOwner, 2000);
  CLYRCubeInst* cube = AddEntry(CubeId(2), job.Get());
  const LONG sizeKB = SizeKB(job.Get());
  ASSERT_GT(sizeKB, 0);

  ASSERT_EQ(manager_->UpdateCubeInst(job.Get(), 0), S_OK);

  const auto entry = ZrBase::AttachPtr(manager_->Pool().Find(CubeId(2)));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetInstance(), cube) << "the pool entry keeps its identity";
  const uint32_t status = cube->GetStatusWord();
  EXPECT_NE(status & CubeInstStatus::kDataReady, 0u);
  EXPECT_NE(status & CubeInstStatus::kLoaded, 0u);
  EXPECT_EQ(status & CubeInstStatus::kBeingPublished, 0u);
  EXPECT_EQ(manager_->memoryUsageKB_, sizeKB);
  EXPECT_EQ(manager_->backupRequests_.Get(), 1) << "a backup was asked for";
  EXPECT_EQ(env_.Host().Calls().CountOf(ICLYRReportInstance::kName, kUnpositionedBase + 17), 1u);

  auto again = Job(CubeId(2), kOwner, 2000);
  ASSERT_EQ(manager_->UpdateCubeInst(again.Get(), 1), S_OK);
  EXPECT_EQ(manager_->memoryUsageKB_, sizeKB) << "the old size was given back before the new one was charged";
}

// The update writes the cube file itself only with a cluster service, no
// backup delay, no linked-cube flag and not under another instance;
// otherwise the backup writes it later.
// Without a backup delay the update writes the cube's files before it
// returns, with or without a cluster: a crash after the return loses nothing.
TEST_F(UpdateCubeInstTest, ImmediatePersistWithoutBackupDelayAlsoOnASingleNode) {
  struct Case {
    bool cluster;
    int32_t backupDelaySeconds;
    LONG publishOptions;
    bool written;
  };
  const Case cases[] = {{true, 0, 0, true}, {true, 5, 0, false}, {false, 0, 0, true}, {true, 0, 1, false}};
  uint32_t serial = 10;
  for (const Case& c : cases) {
    const GUID cubeId = CubeId(++serial);
    manager_->clusterService_ = c.cluster ? ZrCOM::ComPtr<ICLYRClusterService>(
                                                CubeHost::MakeClusterService(env_.Host().SharedCalls()).Get())
                                          : ZrCOM::ComPtr<ICLYRClusterService>();
    manager_->backupDelaySeconds_ = c.backupDelaySeconds;
    auto job = Job(cubeId, kOwner, 500);
    AddEntry(cubeId, job.Get());
    ASSERT_EQ(manager_->UpdateCubeInst(job.Get(), c.publishOptions), S_OK);
    EXPECT_EQ(std::filesystem::exists(env_.NativeOf(GetCubeFileName(env_.Folder(), cubeId))), c.written)
        << "case " << serial;
  }
}

TEST_F(UpdateCubeInstTest, QuotaRefusalRaisesTellsTheInstanceAndChargesNothing) {
  manager_->cubeQuotaKB_ = 0;
  auto job = Job(CubeId(3), kOwner, 2000);
  CLYRCubeInst* cube = AddEntry(CubeId(3), job.Get(), true);

  EXPECT_EQ(manager_->UpdateCubeInst(job.Get(), 0), KPL_CUBE_EXCEED_QUOTA3);
  EXPECT_TRUE(Raised("KPL_CUBE_EXCEED_QUOTA3"));
  EXPECT_EQ(env_.Host().Calls().CountOf(ICLYRReportInstance::kName, kRefuseCubeOperation), 1u);
  EXPECT_EQ(manager_->memoryUsageKB_, 0);
  EXPECT_EQ(cube->GetStatusWord() & CubeInstStatus::kDataReady, 0u);
}

// Each user is charged against the quota the host keeps for that user, found
// through the caller's request: over one user's own quota the publish is
// refused, while another user with a larger quota of its own publishes the
// same cube although the project quota would refuse it.
TEST_F(UpdateCubeInstTest, EachUserPublishesWithinTheQuotaTheHostKeepsForIt) {
  manager_->cubeQuotaKB_ = 0;
  env_.Host().SetUserQuota(kOwner, 0);
  env_.Host().SetUserQuota(kOtherUser, 100);
  struct Case {
    const GUID& user;
    GUID cubeId;
    HRESULT expected;
  } cases[] = {{kOwner, CubeId(5), KPL_CUBE_EXCEED_QUOTA3}, {kOtherUser, CubeId(6), S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto job = Job(c.cubeId, c.user, 2000);
    AddEntry(c.cubeId, job.Get(), true);
    CubeHost::UserSessionFields caller;
    caller.userId = c.user;
    CubeHost::ServedRequest request(env_.Host().MakeSession(caller)->Unknown());
    EXPECT_EQ(manager_->UpdateCubeInst(job.Get(), 0), c.expected);
  }
  ZrCOM::ObjectLockGuard hold(*manager_.Get());
  ASSERT_EQ(manager_->userUsage_.count(kOtherUser), 1u);
  EXPECT_EQ(manager_->userUsage_.at(kOtherUser).quotaKB, 100 * 1024);
  EXPECT_EQ(manager_->userUsage_.count(kOwner), 0u);
}

// A republish refused for quota gives the old data its memory back (the old
// size was given back before the charge) and leaves it loaded and served.
TEST_F(UpdateCubeInstTest, QuotaRefusedRepublishKeepsTheOldCubeCharged) {
  auto first = Job(CubeId(8), kOwner, 300);
  CLYRCubeInst* cube = AddEntry(CubeId(8), first.Get(), true);
  ASSERT_EQ(manager_->UpdateCubeInst(first.Get(), 0), S_OK);
  const LONG oldKB = manager_->memoryUsageKB_;
  ASSERT_GT(oldKB, 0);
  const GUID oldVersion = cube->GetField(&ZrCOMShared::CubeInfoRecord::dataVersionId);
  ASSERT_EQ(manager_->userUsage_.count(kOwner), 1u);
  manager_->cubeQuotaKB_ = manager_->userUsage_[kOwner].usageKB;  // no room to grow
  LONG holder = 0;
  LONG heldKB = 0;
  ASSERT_EQ(cube->MarkProcessing(8, &holder, &heldKB), S_OK);

  auto bigger = Job(CubeId(8), kOwner, 3000);
  EXPECT_EQ(manager_->UpdateCubeInst(bigger.Get(), 0), KPL_CUBE_EXCEED_QUOTA3);
  EXPECT_EQ(manager_->memoryUsageKB_, oldKB);
  EXPECT_NE(cube->GetStatusWord() & CubeInstStatus::kDataReady, 0u);
  EXPECT_NE(cube->GetStatusWord() & CubeInstStatus::kLoaded, 0u);
  EXPECT_EQ(cube->GetField(&ZrCOMShared::CubeInfoRecord::dataVersionId), oldVersion);
}

TEST_F(UpdateCubeInstTest, CubeAboveTheMemoryLimitIsPublishedOnDiskOnly) {
  manager_->maxCubeMemoryKB_ = 1;
  auto job = Job(CubeId(4), kOwner, 2000);
  CLYRCubeInst* cube = AddEntry(CubeId(4), job.Get());

  ASSERT_EQ(manager_->UpdateCubeInst(job.Get(), 0), S_OK);
  EXPECT_NE(cube->GetStatusWord() & CubeInstStatus::kDataReady, 0u);
  EXPECT_EQ(cube->GetStatusWord() & CubeInstStatus::kLoaded, 0u);
  EXPECT_EQ(manager_->memoryUsageKB_, 0);
}

TEST_F(UpdateCubeInstTest, FailedFirstPublishRemovesTheEntryAndUndoesTheCharges) {
  auto job = Job(CubeId(5), kOwner, 2000);
  AddEntry(CubeId(5), job.Get(), true);
  env_.Host().Calls().Fail(ICLYRReportInstance::kName, kPublishFlagsOperation, E_FAIL);

  EXPECT_EQ(manager_->UpdateCubeInst(job.Get(), 0), E_FAIL);
  EXPECT_TRUE(Raised("KPL_CUBEENTRY_UPDATE_FAILED"));
  EXPECT_FALSE(ZrBase::AttachPtr(manager_->Pool().Find(CubeId(5))));
  EXPECT_EQ(manager_->memoryUsageKB_, 0);
  const auto usage = manager_->userUsage_.find(kOwner);
  if (usage != manager_->userUsage_.end()) {
    EXPECT_EQ(usage->second.usageKB, 0);
  }
}

TEST_F(UpdateCubeInstTest, FailedRepublishKeepsTheOldCubeAndEndsTheClaim) {
  auto first = Job(CubeId(6), kOwner, 2000);
  CLYRCubeInst* cube = AddEntry(CubeId(6), first.Get());
  ASSERT_EQ(manager_->UpdateCubeInst(first.Get(), 0), S_OK);
  const LONG sizeKB = manager_->memoryUsageKB_;
  LONG holder = 0;
  LONG heldKB = 0;
  ASSERT_EQ(cube->MarkProcessing(8, &holder, &heldKB), S_OK);

  auto second = Job(CubeId(6), kOtherUser, 4000);
  env_.Host().Calls().Fail(ICLYRReportInstance::kName, kPublishFlagsOperation, E_FAIL);
  EXPECT_EQ(manager_->UpdateCubeInst(second.Get(), 0), E_FAIL);

  EXPECT_TRUE(ZrBase::AttachPtr(manager_->Pool().Find(CubeId(6))));
  EXPECT_NE(cube->GetStatusWord() & CubeInstStatus::kDataReady, 0u);
  EXPECT_EQ(manager_->memoryUsageKB_, sizeKB);
  env_.Host().Calls().ClearFailures();
  EXPECT_EQ(cube->MarkProcessing(9, &holder, &heldKB), S_OK) << "the failed job's claim was cancelled";
}

// A job that runs a hook whenever the update reads its report flags: the
// update's last read falls after the copy has been published and before it
// is swapped in.
class WindowJob : public CubeInstTest::ContextReportInstance {
 public:
  using ContextReportInstance::ContextReportInstance;
  HRESULT GetReportFlags(LONG* flags) override {
    if (onFlags) onFlags();
    return ContextReportInstance::GetReportFlags(flags);
  }
  std::function<void()> onFlags;
};

// A cluster service that runs a hook at its first broadcast: the one the
// copy's persist sends, between the copy's write and the swap.
class WindowCluster : public CubeHost::ClusterService {
 public:
  using ClusterService::ClusterService;
  HRESULT BroadcastCubeChange(const GUID* projectId, LONG count, const ULONG* opCodes, ICLYRCubeInfo* const* cubeInfos,
                              IUnknown* const* promptAnswers) override {
    if (onFirst) std::exchange(onFirst, nullptr)();
    return ClusterService::BroadcastCubeChange(projectId, count, opCodes, cubeInfos, promptAnswers);
  }
  std::function<void()> onFirst;
};

// Whether another thread could take the lock now.
bool FreeForOthers(ZrSynch::CriticalSection& lock) {
  bool free = false;
  std::thread probe([&] {
    free = lock.TryLock();
    if (free) lock.Unlock();
  });
  probe.join();
  return free;
}

class PersistWindowTest : public UpdateCubeInstTest {
 protected:
  // A cube published once, loaded with dirty files (as a backup finds it)
  // and claimed for its next job.
  CLYRCubeInst* PublishedAndClaimed(const GUID& cubeId) {
    auto first = Job(cubeId, kOwner, 300);
    CLYRCubeInst* cube = AddEntry(cubeId, first.Get());
    EXPECT_EQ(manager_->UpdateCubeInst(first.Get(), 0), S_OK);
    EXPECT_NE(cube->GetStatusWord() & CubeInstStatus::kLoaded, 0u);
    cube->ChangeStatus(CubeInstStatus::kInfoFileDirty | CubeInstStatus::kCubeFileDirty, 0);
    LONG holder = 0;
    LONG heldKB = 0;
    EXPECT_EQ(cube->MarkProcessing(8, &holder, &heldKB), S_OK);
    return cube;
  }
  // In the window: whether the persist lock was free, and a backup persist
  // of the pooled cube started on its own thread.
  void InWindow(CLYRCubeInst* cube) {
    lockFreeInWindow_ = FreeForOthers(*cube->GetPersistLock()) ? 1 : 0;
    if (!backup_.joinable()) {
      backup_ = std::thread([cube] { cube->Persist(CubeManagerDefault::kEncryptionMode, {}, nullptr, nullptr); });
    }
  }
  // After the update: the backup has ended and the info file describes the
  // published data.
  void ExpectTheFilesHoldThePublishedCube(CLYRCubeInst* cube, const GUID& cubeId, LONG sizeKB) {
    ASSERT_TRUE(backup_.joinable()) << "the window was never reached";
    backup_.join();
    EXPECT_EQ(lockFreeInWindow_, 0) << "the persist lock was free between the copy's write and the swap";
    auto reader = MakeCounted<CubeInfo>(cubeId, env_.Folder(), nullptr);
    ASSERT_EQ(reader->GetInstance()->LoadCubeInfo(env_.Folder()), S_OK);
    EXPECT_EQ(reader->GetInstance()->GetField(&ZrCOMShared::CubeInfoRecord::dataVersionId),
              cube->GetField(&ZrCOMShared::CubeInfoRecord::dataVersionId))
        << "the info file describes the published data";
    EXPECT_EQ(reader->GetInstance()->GetField(&ZrCOMShared::CubeInfoRecord::sizeKB), sizeKB);
  }
  ZrCOM::ComPtr<WindowJob> WindowedJob(const GUID& cubeId, uint64_t rows) {
    auto plain = Job(cubeId, kOwner, rows);
    return CubeHost::MakeHostObject<WindowJob>(plain->Inner());
  }

  int lockFreeInWindow_ = -1;
  std::thread backup_;
};

// A republish kept on disk only writes the cube's files in the copy's
// publish. Until the copy is swapped in, the cube's persist lock stays held,
// so a backup persist of the old state (loaded, with dirty files) waits and
// then writes nothing older than what was published.
TEST_F(PersistWindowTest, ABackupPersistDuringADiskOnlyRepublishWaitsForTheSwap) {
  CLYRCubeInst* cube = PublishedAndClaimed(CubeId(7));
  manager_->maxCubeMemoryKB_ = 1;
  auto second = WindowedJob(CubeId(7), 900);
  second->onFlags = [&] { InWindow(cube); };
  EXPECT_EQ(manager_->UpdateCubeInst(second.Get(), 0), S_OK);
  EXPECT_EQ(cube->GetStatusWord() & CubeInstStatus::kLoaded, 0u);
  ExpectTheFilesHoldThePublishedCube(cube, CubeId(7), SizeKB(second.Get()));
}

// The same for a cube kept in memory and written at once (no backup delay):
// the persist lock is held from the copy's persist to the swap.
TEST_F(PersistWindowTest, ABackupPersistDuringAnInMemoryRepublishWaitsForTheSwap) {
  auto cluster = CubeHost::MakeHostObject<WindowCluster>(env_.Host().SharedCalls());
  manager_->clusterService_ = ZrCOM::ComPtr<ICLYRClusterService>(cluster.Get());
  manager_->backupDelaySeconds_ = 0;
  CLYRCubeInst* cube = PublishedAndClaimed(CubeId(9));
  auto second = Job(CubeId(9), kOwner, 900);
  cluster->onFirst = [&] { InWindow(cube); };
  EXPECT_EQ(manager_->UpdateCubeInst(second.Get(), 0), S_OK);
  EXPECT_NE(cube->GetStatusWord() & CubeInstStatus::kLoaded, 0u);
  ExpectTheFilesHoldThePublishedCube(cube, CubeId(9), SizeKB(second.Get()));
}

// A statistics sink that probes the cube's persist lock when it is told of
// the publish.
class ProbingSink : public CubeHost::StatisticsSink {
 public:
  using StatisticsSink::StatisticsSink;
  HRESULT RecordCubeEvent(LONG eventCode, DATE start, DATE end, REFGUID projectId, REFGUID cubeId,
                          REFGUID definitionId, REFGUID context, REFGUID value, LONG sizeKB, LONGLONG count1,
                          ULONG status, LONG hitCount, LONG totalHitCount, DATE updateTime) override {
    if (lock != nullptr) lockFree = FreeForOthers(*lock);
    recordedKB = sizeKB;
    return StatisticsSink::RecordCubeEvent(eventCode, start, end, projectId, cubeId, definitionId, context, value,
                                           sizeKB, count1, status, hitCount, totalHitCount, updateTime);
  }
  ZrSynch::CriticalSection* lock = nullptr;
  bool lockFree = false;
  LONG recordedKB = -1;
};

// The publish's statistics go to the host's sink after the swap, with the
// persist lock free, on both paths, and tell the published size.
TEST_F(UpdateCubeInstTest, StatisticsAreRecordedAfterTheSwapOutsideThePersistLock) {
  auto sink = CubeHost::MakeHostObject<ProbingSink>(env_.Host().SharedCalls());
  manager_->statisticsSink_ = ZrCOM::ComPtr<IUnknown>(sink->Unknown());
  for (const bool diskOnly : {false, true}) {
    const GUID cubeId = CubeId(diskOnly ? 21 : 20);
    auto job = Job(cubeId, kOwner, 700);
    CLYRCubeInst* cube = AddEntry(cubeId, job.Get());
    const std::shared_ptr<ZrSynch::CriticalSection> persistLock = cube->GetPersistLock();
    sink->lock = persistLock.get();
    sink->lockFree = false;
    manager_->maxCubeMemoryKB_ = diskOnly ? 1 : CubeManagerDefault::kMaxCubeMemoryKB;
    ASSERT_EQ(manager_->UpdateCubeInst(job.Get(), 0), S_OK);
    EXPECT_TRUE(sink->lockFree) << (diskOnly ? "disk only" : "in memory");
    EXPECT_EQ(sink->recordedKB, SizeKB(job.Get())) << (diskOnly ? "disk only" : "in memory");
  }
}

// When a republish fails or is refused, the old data stays loaded, so its
// size is charged again whatever the limit says now.
TEST_F(UpdateCubeInstTest, TheOldSizeIsChargedAgainEvenAboveALoweredLimit) {
  struct Row {
    const char* name;
    bool quotaRefusal;
    HRESULT result;
  } rows[] = {{"quota refusal", true, KPL_CUBE_EXCEED_QUOTA3}, {"failed publish", false, E_FAIL}};
  uint32_t serial = 30;
  for (const Row& row : rows) {
    const GUID cubeId = CubeId(++serial);
    manager_->maxCubeMemoryKB_ = CubeManagerDefault::kMaxCubeMemoryKB;
    manager_->cubeQuotaKB_ = -1;
    const LONG before = manager_->memoryUsageKB_;
    auto first = Job(cubeId, kOwner, 300);
    CLYRCubeInst* cube = AddEntry(cubeId, first.Get(), true);
    ASSERT_EQ(manager_->UpdateCubeInst(first.Get(), 0), S_OK) << row.name;
    const LONG oldKB = manager_->memoryUsageKB_ - before;
    ASSERT_GT(oldKB, 1) << row.name;
    LONG holder = 0;
    LONG heldKB = 0;
    ASSERT_EQ(cube->MarkProcessing(8, &holder, &heldKB), S_OK) << row.name;

    manager_->maxCubeMemoryKB_ = 1;  // lowered since the cube was loaded
    if (row.quotaRefusal) manager_->cubeQuotaKB_ = manager_->userUsage_[kOwner].usageKB;
    auto second = Job(cubeId, kOwner, 3000);
    if (!row.quotaRefusal) env_.Host().Calls().Fail(ICLYRReportInstance::kName, kPublishFlagsOperation, E_FAIL);
    EXPECT_EQ(manager_->UpdateCubeInst(second.Get(), 0), row.result) << row.name;
    env_.Host().Calls().ClearFailures();
    EXPECT_EQ(manager_->memoryUsageKB_ - before, oldKB) << row.name;
    EXPECT_NE(cube->GetStatusWord() & CubeInstStatus::kLoaded, 0u) << row.name;
  }
}

// Under the cluster rule the first publish charges the full new size, so a
// failed publish gives the full new size back, not the difference to the
// size the entry held before.
TEST_F(UpdateCubeInstTest, AFailedPublishUnderTheClusterRuleGivesBackTheFullSize) {
  manager_->clusterLevelQuota_ = true;
  auto job = Job(CubeId(40), kOwner, 2000);
  CLYRCubeInst* cube = AddEntry(CubeId(40), job.Get(), true);
  // The entry already counts 100 KB for its owner, which its deletion gives
  // back.
  cube->SetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB, LONG{100});
  ASSERT_TRUE(manager_->hUpdateUserCubeUsage(100, cube, true, &kOwner));
  env_.Host().Calls().Fail(ICLYRReportInstance::kName, kPublishFlagsOperation, E_FAIL);

  EXPECT_EQ(manager_->UpdateCubeInst(job.Get(), 0), E_FAIL);
  env_.Host().Calls().ClearFailures();
  EXPECT_FALSE(ZrBase::AttachPtr(manager_->Pool().Find(CubeId(40))));
  ASSERT_EQ(manager_->userUsage_.count(kOwner), 1u);
  EXPECT_EQ(manager_->userUsage_[kOwner].usageKB, 0);
}

TEST(QuotaMessageValues, OrdinaryAndClusterArithmetic) {
  EXPECT_EQ(OrdinaryQuotaMessage({10240, 3072}).leftMB, 7);
  EXPECT_EQ(OrdinaryQuotaMessage({10240, 3072}).quotaMB, 10);
  // The cluster rule rounds the usage: 3.5 MB counts as 4.
  EXPECT_EQ(ClusterQuotaMessage({10240, 3584}).leftMB, 6);
  EXPECT_TRUE(ClusterQuotaAllows({-1, 1 << 30}, 1));
  EXPECT_TRUE(ClusterQuotaAllows({100, 60}, 40));
  EXPECT_FALSE(ClusterQuotaAllows({100, 60}, 41));
}

}  // namespace
