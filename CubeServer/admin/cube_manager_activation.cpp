// Activating and deactivating one cube for readers. A manager without a
// backup delay writes the changed cube at once; otherwise the next backup
// does.
#include <array>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/admin/cube_manager_host_channels.h"

namespace {

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

// The same code CubeOp broadcasts for the instances it deactivates, so both paths announce the
// change alike.
constexpr ULONG kBroadcastDeactivated = 4;

// What the two operations copy from the manager under its lock.
struct ActivationSettings {
  int32_t backupDelaySeconds = 0;
  int32_t encryptionMode = 0;
  std::string encryptionKey;
  ZrCOM::ComPtr<ICLYRClusterService> clusterService;
  GUID projectId{};
};

}  // namespace

// The manager's fields for this file's helpers, read under the manager lock.
struct ActivationFields : CLYRCubeManager {
  static ActivationSettings Read(CLYRCubeManager& manager) {
    auto& fields = static_cast<ActivationFields&>(manager);
    // Held until the result is built, so the five values belong together. The copied pointer keeps
    // its own reference to the cluster service, which callers use after the lock is gone.
    ManagerLock hold(manager.GetObjectLock());
    return ActivationSettings{fields.backupDelaySeconds_, fields.encryptionMode_, fields.partialEncryptionKey_,
                              fields.clusterService_, fields.projectId_};
  }
};

HRESULT CLYRCubeManager::ActivateCubeInst(CLYRCubeInst* instance, const GUID& context, const GUID& value) {
  if (instance == nullptr) return E_INVALIDARG;
  // Taken before the work, so the statistics record spans the activation and the write that may
  // follow it.
  const DATE start = CubeChannels::LocalNow();
  const HRESULT activated = instance->Activate();
  const GUID cubeId = instance->GetField(&CubeInfoRecord::cubeInstanceId);
  if (activated == S_OK) {
    const ActivationSettings settings = ActivationFields::Read(*this);
    // Runs after Activate, so the write sees the changed cube. A delay of 0 writes here; a delay
    // of 300 leaves the cube to the next backup.
    if (settings.backupDelaySeconds <= 0) {
      instance->Persist(settings.encryptionMode, settings.encryptionKey, nullptr, nullptr);
    }
    CubeChannels::NotifyCube(*this, cubeId, CubeNotification::kActivated);
  }
  // Recorded whatever Activate returned, unlike deactivation, which records only after S_OK.
  hRecordCubeStatistics(instance, CubeStatisticsEvent::kActivated, start, CubeChannels::LocalNow(), cubeId, context,
                        value);
  return activated;
}

HRESULT CLYRCubeManager::DeactivateCubeInst(CLYRCubeInst* instance, bool announce, const GUID& context,
                                            const GUID& value) {
  if (instance == nullptr) return E_INVALIDARG;
  const DATE start = CubeChannels::LocalNow();
  // Read before the change because Deactivate itself needs the encryption mode and key. The
  // manager lock is already released when the instance is called.
  const ActivationSettings settings = ActivationFields::Read(*this);
  LONG freedKB = 0;
  const HRESULT deactivated = instance->Deactivate(&freedKB, settings.encryptionMode, settings.encryptionKey);
  if (FAILED(deactivated)) {
    LYRComError::MessageFormatter formatter(deactivated);
    return LYRComError::ReportPassedOnError(deactivated, formatter);
  }
  // A success code other than S_OK ends here too: no memory update, write, broadcast, notification
  // or statistics follow.
  if (deactivated != S_OK) return deactivated;

  // The manager's memory figure is adjusted by a signed difference: 2048 KB freed is passed as
  // -2048. Since freedKB starts at 0, nothing is adjusted when Deactivate reports no freed memory.
  if (freedKB > 0) UpdateMemUsage(-freedKB, instance);
  if (settings.backupDelaySeconds < 1) {
    instance->Persist(settings.encryptionMode, settings.encryptionKey, nullptr, nullptr);
  }
  const GUID cubeId = instance->GetField(&CubeInfoRecord::cubeInstanceId);
  // CubeOp passes false for announce because it gathers its instances and sends one broadcast for
  // them all. The local notification below goes out in either case.
  if (announce && settings.clusterService) {
    const std::array<ULONG, 1> codes{kBroadcastDeactivated};
    const std::array<ICLYRCubeInfo*, 1> infos{static_cast<ICLYRCubeInfo*>(instance)};
    BroadcastCubeChange(settings.clusterService.Get(), settings.projectId, 1, codes.data(), infos.data(), nullptr);
  }
  CubeChannels::NotifyCube(*this, cubeId, CubeNotification::kDeactivated);
  hRecordCubeStatistics(instance, CubeStatisticsEvent::kDeactivated, start, CubeChannels::LocalNow(), cubeId,
                        context, value);
  return S_OK;
}
