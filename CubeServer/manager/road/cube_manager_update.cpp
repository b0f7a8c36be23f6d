// CLYRCubeManager::UpdateCubeInst: takes the report instance a job executed
// into the pool entry the job was given. The owner's quota and the memory are
// charged first; the executed instance is published into a private copy of
// the pooled cube, which is persisted and swapped into the pooled instance,
// so readers see either the old or the new cube. The cluster, the listeners
// and the backup are told afterwards. A failed publish undoes every charge
// and removes an entry that never held data.
#include <array>
#include <optional>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/user_session.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/tables/cube_lookup_key.h"
#include "CubeServer/manager/tables/cube_lookup_l2_key.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"
#include "CubeServer/manager/memory/cube_manager_quota_rules.h"
#include "CubeServer/manager/road/cube_manager_update_support.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/com/com_object.h"
#include "platform/perfmon/performance_monitor.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

constexpr LONG kCubeExecutionType = 7;
constexpr HRESULT kNotACubeExecution = MakeHResult(0x80041039u);
constexpr LONG kReportFlagLinkedCube = 0x40000;
constexpr LONG kReportFlagLinkedToItself = 0x10000;
constexpr LONG kPublishUnderAnother = 0x1;  // no immediate persist, no backup request
constexpr LONG kNotifyKeptInMemory = 7;
constexpr LONG kNotifyPublished = 3;
constexpr ULONG kBroadcastPublished = 1;
constexpr LONG kListenerPublished = 1;
constexpr ULONG kCubeOpDefinitionVersion = 15;
constexpr LONG kRemoteImportedCube = 4;

// What the update copies from the manager under its lock.
struct UpdateSettings {
  ZrCOM::ComPtr<ICLYRClusterService> clusterService;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  int64_t maxCubeMemoryKB = 0;
  int32_t backupDelaySeconds = 0;
  bool clusterLevelQuota = false;
  uint32_t projectLocale = 0;
  std::u16string cubeDirectory;
  uint32_t promptDetailsOption = 0;
  int32_t encryptionMode = 0;
  std::string encryptionKey;
  bool cubeUpgradeSetting = false;
  GUID projectId{};
};

HRESULT RaiseEntryNotFound(std::u16string_view text, const GUID& cubeId) {
  LYRComError::MessageFormatter formatter(KPL_CUBEENTRY_NOT_FOUND2);
  formatter << text << cubeId;
  return LYRComError::ReportCubeServerError(KPL_CUBEENTRY_NOT_FOUND2, formatter);
}

HRESULT RaiseUpdateFailed(const GUID& cubeId, HRESULT failure) {
  LYRComError::MessageFormatter formatter(KPL_CUBEENTRY_UPDATE_FAILED);
  formatter << cubeId << static_cast<int32_t>(failure);
  return LYRComError::ReportCubeServerError(KPL_CUBEENTRY_UPDATE_FAILED, formatter);
}

// The prompt answers a broadcast carries, or null when they hold no prompt.
ZrCOM::ComPtr<ICLYRPromptAnswers> BroadcastPromptAnswers(ICLYRReportInstance* instance) {
  ZrCOM::ComPtr<ICLYRPromptAnswers> answers;
  if (FAILED(instance->GetPromptAnswers(answers.Receive())) || !answers) return {};
  LONG count = 0;
  if (FAILED(answers->GetAnswerCount(&count)) || count <= 0) return {};
  return answers;
}

}  // namespace

HRESULT RaiseManagerNotInitialised() {
  LYRComError::MessageFormatter formatter(KPL_CUBEMANANGER_NOT_INITIALIZED);
  return LYRComError::ReportCubeServerError(KPL_CUBEMANANGER_NOT_INITIALIZED, formatter);
}

void ReadRequestingUser(ICLYRReportInstance* instance, GUID* userId, GUID* secondId) {
  *userId = GUID_NULL;
  *secondId = GUID_NULL;
  ZrCOM::ComPtr<IUnknown> session;
  ZrCOM::ComPtr<ICLYRUserSession> user;
  if (FAILED(instance->GetUserSession(session.Receive())) || !session || FAILED(session.As(&user)) || !user) return;
  if (FAILED(user->GetUserId(userId))) *userId = GUID_NULL;
  if (FAILED(user->GetSecondId(secondId))) *secondId = GUID_NULL;
}

// Step 6 takes back the old data's counters and memory; a refusal or a failed
// republish gives them again (forced, as the old data stays loaded).
class OldCubeState {
 public:
  OldCubeState(CLYRCubeManager& manager, CLYRCubeInst& cube) : manager_(manager), cube_(cube) {
    const uint32_t status = cube.GetStatusWord();
    hadData_ = (status & Status::kDataReady) != 0;
    if (!hadData_) return;
    sizeKB_ = cube.GetField(&ZrCOMShared::CubeInfoRecord::sizeKB);
    if (sizeKB_ == 0) return;
    loaded_ = (status & Status::kLoaded) != 0;
    CubeMemory::AddToCounter(ZrPerfMon::kCubeSizeKB, -static_cast<int64_t>(sizeKB_));
    if (loaded_) {
      CubeMemory::AddToCounter(ZrPerfMon::kCubesInMemory, -1);
      manager_.UpdateMemUsage(-sizeKB_, &cube_);
    }
  }
  void Restore() {
    if (!hadData_ || sizeKB_ == 0) return;
    CubeMemory::AddToCounter(ZrPerfMon::kCubeSizeKB, sizeKB_);
    if (loaded_) {
      CubeMemory::AddToCounter(ZrPerfMon::kCubesInMemory, 1);
      manager_.UpdateMemUsage(sizeKB_, &cube_, nullptr, true);
    }
  }
  bool HadData() const { return hadData_; }

 private:
  CLYRCubeManager& manager_;
  CLYRCubeInst& cube_;
  bool hadData_ = false;
  bool loaded_ = false;
  LONG sizeKB_ = 0;
};

HRESULT CLYRCubeManager::UpdateCubeInst(ICLYRReportInstance* instance, LONG publishOptions) {
  if (instance == nullptr) return E_INVALIDARG;
  const DATE start = ZrDataType::DateTime::Now().GetOLEDate();
  LONG executionType = 0;
  HRESULT hr = instance->GetExecutionType(&executionType);
  if (FAILED(hr)) return hr;
  if (executionType != kCubeExecutionType) return kNotACubeExecution;
  GUID cubeId{};
  hr = instance->GetCubeInstanceId(&cubeId);
  if (FAILED(hr)) return hr;
  LONGLONG bytes = 0;
  hr = instance->GetDataByteCount(&bytes);
  if (hr != S_OK) return hr;
  const LONG sizeKB = static_cast<LONG>(bytes >> 10);

  GUID userId{};
  GUID secondUserId{};
  ReadRequestingUser(instance, &userId, &secondUserId);

  UpdateSettings settings;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return RaiseManagerNotInitialised();
    settings.clusterService = clusterService_;
    settings.pool = poolTable_;
    settings.objectSource = objectSource_;
    settings.maxCubeMemoryKB = maxCubeMemoryKB_;
    settings.backupDelaySeconds = backupDelaySeconds_;
    settings.clusterLevelQuota = clusterLevelQuota_;
    settings.projectLocale = projectLocale_;
    settings.cubeDirectory = cubeDirectory_;
    settings.promptDetailsOption = promptDetailsOption_;
    settings.encryptionMode = encryptionMode_;
    settings.encryptionKey = partialEncryptionKey_;
    settings.cubeUpgradeSetting = cubeUpgradeSetting_;
    settings.projectId = projectId_;
  }

  if (sizeKB > settings.maxCubeMemoryKB) {
    CubeMemory::Trace("Cube Manager:UpdateCubeInst: cube(%1) size(%2K) exceeds maximum cube memory usage (%3M)", cubeId,
                      sizeKB, settings.maxCubeMemoryKB >> 10);
  }

  if (!settings.pool) return RaiseEntryNotFound(u"Update cube instance failed. Error retrieving cube instance from pool: ", cubeId);
  const auto entry = ZrBase::AttachPtr(settings.pool->Find(cubeId));
  if (!entry) return RaiseEntryNotFound(u"Update cube instance failed. Error retrieving cube instance from pool: ", cubeId);
  CLYRCubeInst* const cube = entry->GetInstance();
  if (cube == nullptr) return RaiseEntryNotFound(u"Update cube instance failed: ", cubeId);
  // The pooled instance lives while the entry is held; the reference makes
  // that visible to the calls that might drop the entry from the pool.
  const ZrCOM::ComPtr<CLYRCubeInst> pooled(cube);

  // The user's quota and usage as the quota messages show them.
  const auto readStanding = [this, &userId] {
    ManagerLock hold(GetObjectLock());
    QuotaStanding standing{cubeQuotaKB_, 0};
    const auto found = userUsage_.find(userId);
    if (found != userUsage_.end()) standing = {found->second.quotaKB, found->second.usageKB};
    return standing;
  };

  // ---- old state and quota ----
  OldCubeState old(*this, *cube);
  const uint32_t oldStatus = cube->GetStatusWord();
  const LONG oldQuotaKB = cube->GetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB);
  const GUID oldOwner = cube->GetField(&ZrCOMShared::CubeInfoRecord::ownerId);
  const bool sameOwner = GuidEquals(userId, oldOwner) != 0;
  const LONG quotaDeltaKB = sameOwner ? sizeKB - oldQuotaKB : sizeKB;

  const bool clusterRule =
      settings.clusterLevelQuota && !old.HadData() && (oldStatus & Status::kDefinitionFlag100) != 0;
  LONG chargedKB = quotaDeltaKB;
  bool withinQuota = true;
  QuotaStanding standing{};
  if (!clusterRule) {
    withinQuota = hUpdateUserCubeUsage(quotaDeltaKB, cube, false, &userId);
    if (!withinQuota) standing = readStanding();
  } else {
    // A cube that another node already imported for the same keys counts
    // once: its local size is not charged again.
    LONG countedKB = sizeKB;
    GUID definitionId{};
    CLYRReportCacheL2MapKey level2;
    CubeLKUPL1Key level1;
    hr = BuildLookupKeys(instance, &definitionId, &level2, &level1);
    if (FAILED(hr)) {
      old.Restore();
      return hr;
    }
    GUID remoteVersion{};
    GUID remoteCubeId{};
    if (hFindRemoteCubeInst(kRemoteImportedCube, definitionId, &level2, level1, &remoteVersion, &remoteCubeId,
                            nullptr, false) == S_OK &&
        IsNullGuid(remoteCubeId) == 0) {
      const auto remote = ZrBase::AttachPtr(settings.pool->Find(remoteCubeId));
      if (remote && remote->GetInstance() != nullptr) {
        countedKB -= remote->GetInstance()->GetField(&ZrCOMShared::CubeInfoRecord::sizeKB);
      } else {
        CubeMemory::Trace(
            "UpdateCubeInst: Unable to retrieve remote imported cube with ID %1 from pool. This may affect cube quota "
            "usage calculation.",
            remoteCubeId);
      }
    }
    standing = readStanding();
    withinQuota = ClusterQuotaAllows(standing, countedKB);
    chargedKB = sizeKB;
    if (withinQuota) hUpdateUserCubeUsage(chargedKB, cube, true, &userId);
  }
  if (!withinQuota) {
    old.Restore();
    const ZrCOM::Bstr ownerName = cube->GetField(&ZrCOMShared::CubeInfoRecord::ownerName);
    const std::u16string owner = ownerName.ToU16String();
    CubeMemory::Trace("Cube Manager:UpdateCubeInst: failed to update cube (%1) size (%2K), user (%3) quota exceeded",
                      cube->GetField(&ZrCOMShared::CubeInfoRecord::name), sizeKB, owner);
    instance->RefuseCube();
    const QuotaMessageValues values = clusterRule ? ClusterQuotaMessage(standing) : OrdinaryQuotaMessage(standing);
    return RaiseQuotaExceeded3(owner, values.leftMB, values.quotaMB);
  }

  // ---- memory: a cube that does not fit stays on disk only ----
  bool keepInMemory = false;
  const GUID definitionId = cube->GetField(&ZrCOMShared::CubeInfoRecord::definitionId);
  if (hIsCubeLoadedOnThisServer(settings.objectSource.Get(), definitionId)) {
    keepInMemory = UpdateMemUsage(sizeKB, cube);
    if (!keepInMemory) {
      CubeMemory::Trace("Cube Manager:UpdateCubeInst: not enough memory for cube(%1) size(%2K)", cubeId, sizeKB);
    }
  }

  // ---- publish into a copy; the persist lock (shared by cube id) keeps a
  // backup persist of the old state from landing between the copy's persist
  // and the swap. A cube kept on disk only is written by the copy's publish
  // itself, so for it the lock is held from the publish on. ----
  CComObject<CLYRCubeInst>* created = nullptr;
  hr = CLYRCubeInst::Create(&created);
  const auto copy = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
  const std::shared_ptr<ZrSynch::CriticalSection> persistLock = cube->GetPersistLock();
  std::optional<ZrSynch::CriticalSection::SmartLock> holdPersist;
  if (!keepInMemory) holdPersist.emplace(*persistLock);
  if (SUCCEEDED(hr)) {
    {
      ManagerLock hold(cube->GetObjectLock());
      copy->CopyFrom(*cube);
    }
    hr = copy->Publish(instance, settings.cubeDirectory, settings.encryptionMode, settings.encryptionKey, keepInMemory,
                       static_cast<LONG>(settings.promptDetailsOption), settings.objectSource.Get(),
                       static_cast<LONG>(settings.projectLocale), settings.cubeUpgradeSetting);
  }
  const DATE end = ZrDataType::DateTime::Now().GetOLEDate();

  if (hr != S_OK) {
    holdPersist.reset();
    const HRESULT failure = FAILED(hr) ? hr : E_FAIL;
    RaiseUpdateFailed(cubeId, failure);
    if (keepInMemory) UpdateMemUsage(-sizeKB, cube);
    hUpdateUserCubeUsage(-chargedKB, cube, true, &userId);
    if (old.HadData()) {
      old.Restore();
      cube->CancelProcessing();
    } else {
      DeleteCubeInst(settings.pool.Get(), cubeId, true);
    }
    instance->ClearPublishingState(0, 0, 0);
    return failure;
  }

  LONG reportFlags = 0;
  instance->GetReportFlags(&reportFlags);
  if (!holdPersist) holdPersist.emplace(*persistLock);
  // With no backup delay the cube is on disk when the update returns, on a
  // single node too: a crash after the return never loses it. (The cluster
  // service, when there is one, is told of the written files.)
  if ((reportFlags & kReportFlagLinkedCube) == 0 && settings.backupDelaySeconds < 1 &&
      (publishOptions & kPublishUnderAnother) == 0) {
    const HRESULT persisted = copy->Persist(settings.encryptionMode, settings.encryptionKey, &settings.projectId,
                                            settings.clusterService.Get());
    if (FAILED(persisted)) CubeMemory::Trace("Cube Manager:UpdateCubeInst: persisting cube(%1) failed: %2", cubeId,
                                             static_cast<int32_t>(persisted));
  }
  cube->ReplaceWith(*copy.Get());
  holdPersist.reset();
  // New data behind the cube's entry: the index drop measures it again.
  loadedCubes_.MarkChanged(cube);

  // Recorded outside the persist lock: the statistics take the manager lock
  // and call the host's sink, which must not hold up the cube's saves.
  LONG action = 0;
  hGetCubeRepublishAction(instance, &action);
  hRecordCubeStatistics(cube, action, start, end, cubeId, userId, secondUserId);

  if (!sameOwner && oldQuotaKB != 0) hUpdateUserCubeUsage(-oldQuotaKB, cube, true, &oldOwner);

  CubeMemory::Trace("Cube Create/Update: %1, id %2", cube->GetField(&ZrCOMShared::CubeInfoRecord::name), cubeId);
  CubeMemory::AddToCounter(ZrPerfMon::kCubeSizeKB, sizeKB);

  ZrCOM::ComPtr<ICLYRCubeNotificationSink> sink;
  if (FAILED(hGetCubeNotificationSink(sink.Receive()))) sink = nullptr;
  // The admin interface is not handed to the sink yet: the sink is told the
  // cube id and the code.
  ICLYRCubeAdmin* const admin = nullptr;
  if (sink && keepInMemory) sink->NotifyCube(cubeId, admin, kNotifyKeptInMemory);

  if ((reportFlags & kReportFlagLinkedCube) != 0) {
    {
      ManagerLock hold(GetObjectLock());
      flaggedDefinitions_.insert(definitionId);
    }
    instance->SetLinkedDataVersionId(cube->GetField(&ZrCOMShared::CubeInfoRecord::dataVersionId));
    instance->SetLinkedCubeInstanceId(cubeId);
    instance->LinkReportInstance(instance);
    instance->SetReportFlags(reportFlags | kReportFlagLinkedToItself);
  } else {
    if (sink) sink->NotifyCube(cubeId, admin, kNotifyPublished);
    if (settings.clusterService) {
      const ZrCOM::ComPtr<ICLYRPromptAnswers> answers = BroadcastPromptAnswers(instance);
      const std::array<ULONG, 1> codes{kBroadcastPublished};
      const std::array<ICLYRCubeInfo*, 1> infos{static_cast<ICLYRCubeInfo*>(cube)};
      const std::array<IUnknown*, 1> prompts{answers.Get()};
      BroadcastCubeChange(settings.clusterService.Get(), settings.projectId, 1, codes.data(), infos.data(),
                          answers ? prompts.data() : nullptr);
    }
    if ((publishOptions & kPublishUnderAnother) == 0) RequestBackup();
  }

  DATE cubeTime = 0.0;
  instance->GetCubeTime(&cubeTime);
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> second;
  if (SUCCEEDED(hGetCubeChangeListener2(second.Receive())) && second) {
    second->CubeChanged(cubeId, kListenerPublished, cubeTime);
  }
  ZrCOM::ComPtr<ICLYRCubeChangeListener> listener;
  if (SUCCEEDED(hGetCubeChangeListener(listener.Receive())) && listener) {
    listener->CubeChanged(cubeId, kListenerPublished, cubeTime);
  }

  const GUID versionId = cube->GetField(&ZrCOMShared::CubeInfoRecord::definitionVersionId);
  if (IsNullGuid(versionId) == 0) CubeOp(definitionId, kCubeOpDefinitionVersion, nullptr, nullptr, &versionId);

  instance->ClearPublishingState(0, 0, 0);
  return S_OK;
}
