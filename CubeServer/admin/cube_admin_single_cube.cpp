// The admin slots that act on one cube on behalf of a caller: delete,
// activate, deactivate, refresh, persist, page in and page out.
//
// With scope 2 the id names one cube instance. A caller without the
// privilege may act only on a personal cube (status 0x400) that it owns. Any
// other scope names a cube (a report definition) and acts on every instance
// of it, on every node: that is for privileged callers only, since it reaches
// other users' personal cubes too.
#include <array>

#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/admin/cube_owner_rule.h"
#include "CubeServer/component/message_formatter.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

// Sent by ActivateCube2 to the cluster, one code for the one cube in the message.
constexpr ULONG kBroadcastActivated = 3;
constexpr LONG kPromptAnswersAsXml = 2;

// The texts a slot reports when the instance is missing: the id is not
// pooled, or its pool entry has no instance.
struct MissingTexts {
  // Plain pointers are enough here: they point to string literals, which live as long as the
  // program.
  const char* notPooled;
  const char* noInstance;
};

// Deletion has no texts of its own; it passes null to AnswerMissing, which then gives different
// answers.
constexpr MissingTexts kActivateTexts{"Activate cube failed - Cannot find cube info from pool: ",
                                      "Activate cube failed: "};
constexpr MissingTexts kDeactivateTexts{"Deactivate cube failed - Cannot find cube info from pool: ",
                                        "Deactivate cube failed: "};
constexpr MissingTexts kRefreshTexts{"Refresh cube failed - Cannot find cube info from pool: ",
                                     "Refresh cube failed: "};
constexpr MissingTexts kPersistTexts{"Persist cube failed - Cannot find cube info from pool: ",
                                     "Persist cube failed: "};
constexpr MissingTexts kPageInTexts{"Pagein cube failed - Cannot find cube info from pool: ",
                                    "Pagein cube failed: "};
constexpr MissingTexts kPageOutTexts{"Page out cube failed - Cannot find cube info from pool: ",
                                     "Page out cube failed: "};

HRESULT ReportNotInitialised() { return RequestRoad::Raise(KPL_CUBEMANANGER_NOT_INITIALIZED); }

HRESULT ReportNoPrivilege(const GUID& projectId) { return RequestRoad::Raise(AUTHEN_E_USER_NO_PRIV, projectId); }

// Both missing cases raise the same status code, so only the text tells them apart.
HRESULT ReportMissing(const char* text, const GUID& cubeId) {
  return RequestRoad::Raise(KPL_CUBEENTRY_NOT_FOUND2, std::string_view(text), std::string_view(), cubeId);
}

// Keeps the code that the lower call gave and reports it through a formatter made from that code.
// Callers use it for failures only.
HRESULT ReportPassedOn(HRESULT code) {
  LYRComError::MessageFormatter formatter(code);
  return LYRComError::ReportPassedOnError(code, formatter);
}

}  // namespace

// The cube one scope-2 slot acts on, and what the slot copies from the
// manager with it under the manager lock.
struct AdminTarget : CLYRCubeManager {
  // What FindTarget found.
  enum class Found { kCube, kNotPooled, kNoInstance, kNotInitialised, kRefused };

  // The default kNotInitialised makes an early return correct without further work. projectId and
  // pool are set once the manager is known to be initialised; the fields from cubeDirectory on are
  // filled only for kCube. A slot must keep the view alive as long as it uses cube.
  struct View {
    Found found = Found::kNotInitialised;
    ZrBase::SmartPtrI<CubePoolTable> pool;
    ZrBase::SmartPtrI<CubeInfo> entry;
    CLYRCubeInst* cube = nullptr;  // held by entry
    GUID projectId{};
    std::u16string cubeDirectory;
    int32_t encryptionMode = 0;
    std::string encryptionKey;
    ZrCOM::ComPtr<ICLYRClusterService> clusterService;
    ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
    ZrCOM::ComPtr<ICLYRProjectSettings> projectSettings;
  };

  // Finds the pooled instance and applies the owner-or-privilege rule. The
  // instance's status and owner are read under the manager lock (504 ->
  // 507 for the pool bucket, then 505 for the instance).
  static View FindTarget(CLYRCubeManager& manager, const GUID& cubeId, const GUID& user, bool privileged) {
    // The cast only gives these static helpers access to the manager's inherited members.
    // AdminTarget must not get data members of its own, since the object behind the reference is a
    // plain manager.
    auto& fields = static_cast<AdminTarget&>(manager);
    View view;
    // Held from the look-up to the last copy, so the rule is applied to the same state the copied
    // values come from. It is released on return, and the slots then work from the copies.
    ManagerLock hold(manager.GetObjectLock());
    if (!fields.initialised_) return view;
    view.projectId = fields.projectId_;
    view.pool = fields.poolTable_;
    // AttachPtr adopts the reference that Find hands over; that reference keeps the instance alive
    // after the lock is gone.
    if (view.pool) view.entry = ZrBase::AttachPtr(view.pool->Find(cubeId));
    if (!view.entry) {
      view.found = Found::kNotPooled;
      return view;
    }
    view.cube = view.entry->GetInstance();
    if (view.cube == nullptr) {
      view.found = Found::kNoInstance;
      return view;
    }
    // Comes after the look-up because the rule needs the cube's status and owner. An unprivileged
    // caller who names an unknown id thus gets the answer for a missing cube, not a refusal.
    if (!CallerMayAct(*view.cube, user, privileged)) {
      view.found = Found::kRefused;
      return view;
    }
    view.found = Found::kCube;
    view.cubeDirectory = fields.cubeDirectory_;
    view.encryptionMode = fields.encryptionMode_;
    view.encryptionKey = fields.partialEncryptionKey_;
    view.clusterService = fields.clusterService_;
    view.objectSource = fields.objectSource_;
    view.projectSettings = fields.projectSettings_;
    return view;
  }

  // The answer of a scope-2 slot whose cube was not found (0 when found).
  // Without texts (the deletion) a cube that is not pooled is no failure
  // and an entry without instance is unexpected.
  static HRESULT AnswerMissing(const View& view, const MissingTexts* texts, const GUID& cubeId) {
    // Deleting an id that is no longer pooled gives S_OK, so a repeated deletion succeeds, while
    // activating the same id raises the not-pooled text.
    switch (view.found) {
      case Found::kNotInitialised: return ReportNotInitialised();
      case Found::kNotPooled: return texts != nullptr ? ReportMissing(texts->notPooled, cubeId) : S_OK;
      case Found::kNoInstance: return texts != nullptr ? ReportMissing(texts->noInstance, cubeId) : E_UNEXPECTED;
      case Found::kRefused: return ReportNoPrivilege(view.projectId);
      case Found::kCube: break;
    }
    return S_OK;
  }

  // The whole-cube scope: privileged callers only.
  static HRESULT WholeCube(CLYRCubeManager& manager, const GUID& definitionId, ULONG op, IUnknown* context,
                           bool privileged) {
    // Refused before CubeOp is reached, so no instance is touched. The inner block ends the lock
    // before the refusal is reported.
    if (!privileged) {
      GUID projectId{};
      {
        ManagerLock hold(manager.GetObjectLock());
        projectId = static_cast<AdminTarget&>(manager).projectId_;
      }
      return ReportNoPrivilege(projectId);
    }
    // The last argument is null because no single instance is meant; RefreshCube2 passes an
    // instance id there when it falls back to this operation.
    return manager.CubeOp(definitionId, op, nullptr, context, nullptr);
  }

  static bool IsInitialised(CLYRCubeManager& manager) {
    ManagerLock hold(manager.GetObjectLock());
    return static_cast<AdminTarget&>(manager).initialised_;
  }
};

HRESULT CLYRCubeManager::DeleteCube2(REFGUID cubeId, LONG scope, bool keepReady, REFGUID user, bool privileged,
                                     REFGUID value) {
  // Checked ahead of the scope, so both kinds of deletion report it. FindTarget checks again under
  // its own lock, as the state may have changed in between.
  if (!AdminTarget::IsInitialised(*this)) return ReportNotInitialised();
  if (scope != CubeAdminScope::kInstance) {
    return AdminTarget::WholeCube(*this, cubeId, CubeOpCode::kDelete, nullptr, privileged);
  }
  // Declared outside the block so that the pool table outlives the view. The view, with its
  // reference to the entry, is gone by the time DeleteCubeInst runs, and the deletion works from
  // the pool and the id.
  ZrBase::SmartPtrI<CubePoolTable> pool;
  {
    const AdminTarget::View view = AdminTarget::FindTarget(*this, cubeId, user, privileged);
    if (view.found != AdminTarget::Found::kCube) return AdminTarget::AnswerMissing(view, nullptr, cubeId);
    if (keepReady) {
      // A cube with ready data stays; one that a job is publishing is
      // cancelled instead of deleted.
      ManagerLock hold(GetObjectLock());
      // Read again because FindTarget's lock has been released. The order of the tests matters: a
      // cube that has ready data and is also being published stays as it is and is not cancelled.
      // With neither bit set, the deletion below goes on.
      const uint32_t status = view.cube->GetStatusWord();
      if ((status & CubeInstStatus::kDataReady) != 0) return S_OK;
      if ((status & CubeInstStatus::kBeingPublished) != 0) return view.cube->CancelProcessing();
    }
    pool = view.pool;
  }
  return DeleteCubeInst(pool.Get(), cubeId, true, user, value);
}

HRESULT CLYRCubeManager::ActivateCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged, REFGUID value) {
  if (scope != CubeAdminScope::kInstance) {
    return AdminTarget::WholeCube(*this, cubeId, CubeOpCode::kActivate, nullptr, privileged);
  }
  const AdminTarget::View view = AdminTarget::FindTarget(*this, cubeId, user, privileged);
  if (view.found != AdminTarget::Found::kCube) return AdminTarget::AnswerMissing(view, &kActivateTexts, cubeId);
  const HRESULT activated = ActivateCubeInst(view.cube, user, value);
  // Only S_OK is broadcast; another success code, such as S_FALSE, is returned without telling the
  // cluster. Without a cluster service nothing is sent. The count of 1 must match the length of
  // both arrays, and the result of the broadcast does not change the answer.
  if (activated == S_OK && view.clusterService) {
    const std::array<ULONG, 1> codes{kBroadcastActivated};
    const std::array<ICLYRCubeInfo*, 1> infos{static_cast<ICLYRCubeInfo*>(view.cube)};
    BroadcastCubeChange(view.clusterService.Get(), view.projectId, 1, codes.data(), infos.data(), nullptr);
  }
  return activated;
}

HRESULT CLYRCubeManager::DeactivateCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged,
                                         REFGUID value) {
  if (scope != CubeAdminScope::kInstance) {
    return AdminTarget::WholeCube(*this, cubeId, CubeOpCode::kDeactivate, nullptr, privileged);
  }
  const AdminTarget::View view = AdminTarget::FindTarget(*this, cubeId, user, privileged);
  if (view.found != AdminTarget::Found::kCube) return AdminTarget::AnswerMissing(view, &kDeactivateTexts, cubeId);
  const HRESULT deactivated = DeactivateCubeInst(view.cube, true, user, value);
  // Success codes are returned unchanged, so S_FALSE stays visible to the caller.
  return FAILED(deactivated) ? ReportPassedOn(deactivated) : deactivated;
}

HRESULT CLYRCubeManager::RefreshCube2(REFGUID cubeId, LONG scope, IUnknown* requestContext, REFGUID user,
                                      bool privileged) {
  // The context is needed in both scopes, so it is checked before the scope and the privilege.
  if (requestContext == nullptr) return E_INVALIDARG;
  if (scope != CubeAdminScope::kInstance) {
    return AdminTarget::WholeCube(*this, cubeId, CubeOpCode::kResubmit, requestContext, privileged);
  }
  const AdminTarget::View view = AdminTarget::FindTarget(*this, cubeId, user, privileged);
  if (view.found != AdminTarget::Found::kCube) return AdminTarget::AnswerMissing(view, &kRefreshTexts, cubeId);
  CLYRCubeInst& cube = *view.cube;
  // A cube that a job is already publishing gets no second job; S_FALSE tells the caller that
  // nothing was submitted.
  if ((cube.GetStatusWord() & CubeInstStatus::kBeingPublished) != 0) return S_FALSE;

  const GUID definitionId = cube.GetField(&CubeInfoRecord::definitionId);
  const ZrCOM::Bstr details = cube.GetField(&CubeInfoRecord::promptDetails);
  // Without stored prompt details the job needs no answers and is submitted with a null answer
  // text. Otherwise the answers have to be found first, from the report instance or the look-up
  // entry.
  if (details.Length() == 0) {
    return hSubmitCubeRefreshJob(view.objectSource.Get(), view.projectSettings.Get(), definitionId, nullptr,
                                 requestContext);
  }

  ZrCOM::ComPtr<ICLYRReportInstance> report;
  // The instance id is passed along with the definition, so that the operation can tell which
  // instance's answers are wanted. Any result but S_OK, or a null report, leads here.
  if (cube.GetReportInstance(report.Receive()) != S_OK || !report) {
    // Not in memory: the look-up entry has the prompt answers.
    return CubeOp(definitionId, CubeOpCode::kResubmit, nullptr, requestContext, &cubeId);
  }
  // Lives until the slot returns, so the report counts as in use while its answers are read and
  // the job is submitted.
  ReportUseGuard use(report.Get());
  ZrCOM::ComPtr<ICLYRPromptAnswers> answers;
  if (const HRESULT hr = report->GetPromptAnswers(answers.Receive()); FAILED(hr)) return hr;
  ZrCOM::Bstr xml;
  // The text stays empty when there is no answers object or it holds no answers; the job is
  // submitted all the same. A failure while reading the answers ends the slot before any job is
  // submitted.
  if (answers) {
    LONG count = 0;
    if (const HRESULT hr = answers->GetAnswerCount(&count); FAILED(hr)) return hr;
    if (count > 0) {
      if (const HRESULT hr = answers->GetAnswersXml(kPromptAnswersAsXml, xml.Receive()); FAILED(hr)) return hr;
    }
  }
  return hSubmitCubeRefreshJob(view.objectSource.Get(), view.projectSettings.Get(), definitionId, xml.Get(),
                               requestContext);
}

HRESULT CLYRCubeManager::PersistCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged) {
  if (scope != CubeAdminScope::kInstance) {
    return AdminTarget::WholeCube(*this, cubeId, CubeOpCode::kPersist, nullptr, privileged);
  }
  const AdminTarget::View view = AdminTarget::FindTarget(*this, cubeId, user, privileged);
  if (view.found != AdminTarget::Found::kCube) return AdminTarget::AnswerMissing(view, &kPersistTexts, cubeId);
  // Runs before the foreign test, so the directory is prepared even when the persist is then
  // disallowed.
  EnsureCubeBackupDirectory(view.cubeDirectory);
  // This test applies to the instance scope only; with another scope the call has already gone to
  // WholeCube.
  if (view.cube->IsForeign()) {
    return RequestRoad::Raise(KPL_CUBE_ADMIN_REMOTE_DISALLOWED, std::string_view("Persist"), cubeId);
  }
  const HRESULT persisted = view.cube->Persist(view.encryptionMode, view.encryptionKey, &view.projectId,
                                               view.clusterService.Get());
  // Unlike DeactivateCube2, this folds every success code into S_OK, so S_FALSE from Persist does
  // not reach the caller.
  return FAILED(persisted) ? ReportPassedOn(persisted) : S_OK;
}

HRESULT CLYRCubeManager::PageInCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged, REFGUID value) {
  if (scope != CubeAdminScope::kInstance) {
    return AdminTarget::WholeCube(*this, cubeId, CubeOpCode::kPageIn, nullptr, privileged);
  }
  const AdminTarget::View view = AdminTarget::FindTarget(*this, cubeId, user, privileged);
  if (view.found != AdminTarget::Found::kCube) return AdminTarget::AnswerMissing(view, &kPageInTexts, cubeId);
  // The view keeps its reference to the entry until this call returns, so the raw instance pointer
  // stays valid throughout. The result goes back without ReportPassedOn.
  return PageInCubeInst(view.cube, nullptr, true, false, user, value);
}

HRESULT CLYRCubeManager::PageOutCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged, REFGUID value) {
  if (scope != CubeAdminScope::kInstance) {
    return AdminTarget::WholeCube(*this, cubeId, CubeOpCode::kPageOut, nullptr, privileged);
  }
  const AdminTarget::View view = AdminTarget::FindTarget(*this, cubeId, user, privileged);
  if (view.found != AdminTarget::Found::kCube) return AdminTarget::AnswerMissing(view, &kPageOutTexts, cubeId);
  // The directory is prepared before the instance is paged out, from the path copied under the
  // manager lock. The call itself runs after that lock is released.
  EnsureCubeBackupDirectory(view.cubeDirectory);
  return PageOutCubeInst(view.cube, user, value);
}
