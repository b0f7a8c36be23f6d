// The administrators' reshaping of a report's cube: the remap of its
// attributes after the report's definition changed, and a new cube made from
// a duplicate of its report instance and published through the manager's own
// request road. Both act on the first cube of the report's listing only.
#include <array>

#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/host_context.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/base/guid_text.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;

// The cluster's code of a remapped cube.
constexpr ULONG kBroadcastRemapped = 7;
// What the notification sink is told after a remap, in this order.
constexpr LONG kNotifyRemapped = 7;
constexpr LONG kNotifyChanged = 3;
// The duplicate of a cube's report instance that is published anew.
constexpr LONG kDuplicateFlags = 0x4013F00;
constexpr LONG kDuplicateKind = 10;

// The host context a caller's object answers, or null.
ZrCOM::ComPtr<IUnknown> HostContextOf(IUnknown* context) {
  ZrCOM::ComPtr<IUnknown> hostContext;
  if (context != nullptr) {
    context->QueryInterface(IID_OF<ICLYRHostContext>(), reinterpret_cast<void**>(hostContext.Receive()));
  }
  return hostContext;
}

// The report's cube listing through the cube source's own listing.
HRESULT ListReportCubes(CLYRCubeManager& manager, const GUID& reportId, IUnknown* context,
                        ZrCOM::ComPtr<ICLYRCubeInfos>& infos, LONG* count) {
  *count = 0;
  ZrCOM::Bstr idText(ZrBase::Guid2RegistryString(reportId));
  ZrCOM::ComPtr<ILYRCubeInfos> listed;
  if (const HRESULT hr = manager.GetCubeInfos(idText.Get(), context, listed.Receive()); FAILED(hr)) return hr;
  if (!listed) return S_FALSE;
  if (FAILED(listed.As(&infos)) || !infos) return E_NOINTERFACE;
  return infos->Count(count);
}

// The cube id of the listing's first item.
HRESULT FirstCubeId(ICLYRCubeInfos* infos, GUID* cubeId) {
  ZrCOM::ComPtr<ICLYRCubeInfo> first;
  if (const HRESULT hr = infos->Item(1, first.Receive()); FAILED(hr)) return hr;
  if (!first) return E_NOINTERFACE;
  return first->GetID(cubeId);
}

}  // namespace

// What the remap and the duplication copy from the manager under its lock.
struct ReshapeView : CLYRCubeManager {
  struct View {
    ZrBase::SmartPtrI<CubePoolTable> pool;
    ZrCOM::ComPtr<ICLYRClusterService> clusterService;
    ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
    GUID projectId{};
    int32_t keyType = 0;
    std::string key;
    int32_t backupDelaySeconds = 0;
  };

  static bool Take(CLYRCubeManager& manager, View& view) {
    auto& fields = static_cast<ReshapeView&>(manager);
    ManagerLock hold(manager.GetObjectLock());
    if (!fields.initialised_) return false;
    view.pool = fields.poolTable_;
    view.clusterService = fields.clusterService_;
    view.objectSource = fields.objectSource_;
    view.projectId = fields.projectId_;
    view.keyType = fields.encryptionMode_;
    view.key = fields.partialEncryptionKey_;
    view.backupDelaySeconds = fields.backupDelaySeconds_;
    return true;
  }
};

HRESULT CLYRCubeManager::RemapAttributes(const GUID* reportId, IUnknown* context, LONG remapping1, LONG remapping2,
                                         LONG saveAs) {
  RequestRoad::Trace("Cube Manager: RemapAttributes start");
  if (reportId == nullptr) return E_INVALIDARG;
  const ZrCOM::ComPtr<IUnknown> hostContext = HostContextOf(context);

  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  LONG count = 0;
  if (const HRESULT hr = ListReportCubes(*this, *reportId, hostContext.Get(), infos, &count); hr != S_OK) {
    RequestRoad::Trace("CLYRCubeManager::RemapAttributes: GetCubeInfos failed for report Id %1.", *reportId);
    return hr;
  }
  if (count <= 0) {
    RequestRoad::Trace("CLYRCubeManager::RemapAttributes: Cube info entry not found for report Id %1.", *reportId);
    return KPL_CUBEENTRY_NOT_FOUND;
  }
  GUID cubeId{};
  if (const HRESULT hr = FirstCubeId(infos.Get(), &cubeId); FAILED(hr)) {
    RequestRoad::Trace("CLYRCubeManager::RemapAttributes: Fail to retrieve cube info for report Id %1.", *reportId);
    return hr;
  }

  ReshapeView::View view;
  if (!ReshapeView::Take(*this, view)) return KPL_CUBEMANANGER_NOT_INITIALIZED;
  RequestRoad::Trace("CLYRCubeManager::RemapAttributes: Finding cube with cube instance Id %1.", cubeId);
  ZrBase::SmartPtrI<CubeInfo> entry;
  if (view.pool) entry = ZrBase::AttachPtr(view.pool->Find(cubeId));
  CLYRCubeInst* const cube = entry ? entry->GetInstance() : nullptr;
  if (cube == nullptr) {
    RequestRoad::Trace("CLYRCubeManager::RemapAttributes: Cube with instance Id %1 is not found.", cubeId);
    return KPL_CUBEENTRY_NOT_FOUND;
  }

  ZrCOM::Variant first(remapping1);
  ZrCOM::Variant second(remapping2);
  ZrCOM::ComPtr<ICLYRReportInstance> remapped;
  const HRESULT remapResult =
      cube->RemapAttributes(&first.Get(), &second.Get(), hostContext.Get(), view.objectSource.Get(), view.keyType,
                            view.key, static_cast<SHORT>(saveAs), remapped.Receive());
  // The host reworked the cube's data: the index drop measures it again.
  loadedCubes_.MarkChanged(cube);
  if (FAILED(remapResult)) return remapResult;
  RequestRoad::Trace("CLYRCubeManager::RemapAttributes: Cube (%1) remap success.", cubeId);

  ZrCOM::ComPtr<ICLYRCubeNotificationSink> sink;
  if (SUCCEEDED(hGetCubeNotificationSink(sink.Receive())) && sink) {
    CubeChannels::NotifyCube(*this, cubeId, kNotifyRemapped);
    cube->ChangeStatus(0, CubeInstStatus::kUnused200);
    CubeChannels::NotifyCube(*this, cubeId, kNotifyChanged);
  }

  if (view.clusterService) {
    if (view.backupDelaySeconds <= 0) cube->Persist(view.keyType, view.key, nullptr, nullptr);
    ZrCOM::ComPtr<ICLYRPromptAnswers> answers;
    if (remapped && SUCCEEDED(remapped->GetPromptAnswers(answers.Receive())) && answers) {
      LONG answerCount = 0;
      if (FAILED(answers->GetAnswerCount(&answerCount)) || answerCount == 0) answers.Reset();
    }
    const std::array<ULONG, 1> codes{kBroadcastRemapped};
    const std::array<ICLYRCubeInfo*, 1> cubeInfos{static_cast<ICLYRCubeInfo*>(cube)};
    const std::array<IUnknown*, 1> promptAnswers{static_cast<IUnknown*>(answers.Get())};
    BroadcastCubeChange(view.clusterService.Get(), view.projectId, 1, codes.data(), cubeInfos.data(),
                        promptAnswers.data());
  }

  RequestBackup();
  RequestRoad::Trace("CLYRCubeManager: RemapAttributes finish.");
  return S_OK;
}

HRESULT CLYRCubeManager::DuplicateAndUpdateCube(const GUID* reportId, LONG updateValue1, IUnknown* context,
                                                LONG updateValue2) {
  RequestRoad::Trace("Cube Manager: DuplicateAndUpdateCube start");
  if (reportId == nullptr || context == nullptr) return E_INVALIDARG;
  const ZrCOM::ComPtr<IUnknown> hostContext = HostContextOf(context);
  if (!hostContext) return E_NOINTERFACE;

  // A failed listing is returned as it is; only a listing that found no cube
  // ends the duplication without one.
  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  LONG count = 0;
  const HRESULT listed = ListReportCubes(*this, *reportId, hostContext.Get(), infos, &count);
  if (FAILED(listed)) return listed;
  if (listed != S_OK || count <= 0) return S_OK;
  GUID cubeId{};
  if (const HRESULT hr = FirstCubeId(infos.Get(), &cubeId); FAILED(hr)) return hr;

  ZrBase::SmartPtrI<CubeInfo> entry;
  {
    // The pool bucket is taken under the manager lock (504 -> 507).
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    if (poolTable_) entry = ZrBase::AttachPtr(poolTable_->Find(cubeId));
  }
  CLYRCubeInst* const cube = entry ? entry->GetInstance() : nullptr;
  if (cube == nullptr) {
    RequestRoad::Trace("CLYRCubeManager::DuplicateAndUpdateCube: Cube with instance Id %1 is not found.", cubeId);
    return KPL_CUBEENTRY_NOT_FOUND;
  }

  ZrCOM::ComPtr<ICLYRReportInstance> original;
  if (const HRESULT hr = cube->GetReportInstance(original.Receive()); hr != S_OK || !original) {
    return hr == S_OK ? S_FALSE : hr;
  }
  ReportUseGuard use(original.Get());

  ZrCOM::ComPtr<ICLYRReportInstance> duplicate;
  if (const HRESULT hr = original->Duplicate(kDuplicateFlags, cubeId, kDuplicateKind, duplicate.Receive());
      FAILED(hr)) {
    return hr;
  }
  if (!duplicate) return E_UNEXPECTED;
  if (const HRESULT hr = duplicate->SetHostContext(hostContext.Get()); FAILED(hr)) return hr;
  ZrCOM::Variant first(updateValue1);
  ZrCOM::Variant second(updateValue2);
  if (const HRESULT hr = duplicate->SetUpdateValues(&first.Get(), &second.Get()); FAILED(hr)) return hr;

  // The duplicate takes the road of a host request: look-up, then publishing.
  if (const HRESULT hr = ProcessCubeReport(duplicate.Get(), nullptr); FAILED(hr)) return hr;
  if (const HRESULT hr = duplicate->SetState(0, ReportInstanceValue::kStateCubeProcessed, 0, 0, 0); FAILED(hr)) {
    return hr;
  }
  if (const HRESULT hr = UpdateCubeInst(duplicate.Get(), 0); FAILED(hr)) return hr;
  if (const HRESULT hr = duplicate->SetState(0, ReportInstanceValue::kStateCubeUpdated, 0, 0, 0); FAILED(hr)) {
    return hr;
  }
  return S_OK;
}
