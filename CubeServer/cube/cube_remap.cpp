// Remapping a cube's report instance to its changed definition. While the
// remap runs the cube counts as being published and inactive, so readers
// wait; a guard makes it active again however the remap ends, except when
// the rewrite of the cube file after a saved new version fails.
//
// The remapped data are kept: without a save as a new version, a loaded cube
// is marked for both files to be written, and an unloaded cube's remapped
// report instance is written to its own cube file at once (under the persist
// lock, as Persist writes it), so an unload never loses the remap.
#include <string>

#include "CubeServer/cube/cube_file_support.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/include/status_codes.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

// A remap the host refuses because the report is being used; returned
// without an error of its own.
constexpr HRESULT kRemapInUse = MakeHResult(0x8006489Du);
constexpr LONG kRemapDefinitionFlags = 2;
constexpr LONG kSaveAsFlags = 32;
// Definition types whose report is told before a save as a new version.
constexpr LONG kPrepareSaveAsFirst = 256;
constexpr LONG kPrepareSaveAsLast = 511;

// The version id of the definition a report instance holds.
HRESULT HeldVersionId(ICLYRReportInstance* reportInstance, ZrCOM::ComPtr<ICLYRReportDefinition>& held,
                      ZrCOM::ComPtr<ICLYRObjectInfo>& heldInfo, GUID* versionId) {
  if (const HRESULT hr = reportInstance->GetReportDefinition(held.Receive()); FAILED(hr)) return hr;
  if (!held) return E_NOINTERFACE;
  if (const HRESULT hr = held->GetObjectInfo(heldInfo.Receive()); FAILED(hr)) return hr;
  if (!heldInfo) return E_NOINTERFACE;
  return heldInfo->GetVersionId(versionId);
}

// Saves the remapped report as a new version of its definition; the saved
// object comes back.
HRESULT SaveAsNewVersion(ICLYRReportInstance* reportInstance, ICLYRReportDefinition* held, ICLYRObjectContext* context,
                         ZrCOM::Bstr& name, ZrCOM::ComPtr<IUnknown>& saved) {
  ZrCOM::ComPtr<ICLYRDefinitionInfo> info;
  if (FAILED(ZrCOM::ComPtr<ICLYRReportDefinition>(held).As(&info)) || !info) return E_NOINTERFACE;
  ZrCOM::Bstr description;
  if (const HRESULT hr = info->GetName(name.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = info->GetDescription(description.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = context->Prepare(); FAILED(hr)) return hr;
  LONG type = 0;
  if (const HRESULT hr = held->GetFlagWord(&type); FAILED(hr)) return hr;
  if (type >= kPrepareSaveAsFirst && type <= kPrepareSaveAsLast) {
    if (const HRESULT hr = reportInstance->PrepareSaveAs(-1); FAILED(hr)) return hr;
  }
  ZrCOM::ComPtr<ICLYRDefinitionSaver> saver;
  if (FAILED(ZrCOM::ComPtr<ICLYRReportInstance>(reportInstance).As(&saver)) || !saver) return E_NOINTERFACE;
  return saver->SaveCubeDefinition(name.Get(), description.Get(), nullptr, 0, kSaveAsFlags, 0, 0, 0, saved.Receive());
}

}  // namespace

HRESULT CLYRCubeInst::RemapAttributes(const VARIANT* first, const VARIANT* second, IUnknown* context,
                                      ICLYRObjectSource* objectSource, LONG keyType, std::string_view key,
                                      SHORT saveAs, ICLYRReportInstance** reportInstance) {
  if (reportInstance == nullptr) return E_POINTER;
  *reportInstance = nullptr;
  try {
    // The gate: neither a cube being published nor an inactive one.
    auto refused = [this](const CubeInfoRecord& r) -> HRESULT {
      if ((r.status & Status::kBeingPublished) != 0) {
        CubeInstLog::Raise(KPL_REMAPPING_FAILED, r.cubeInstanceId);
        return KPL_CUBE_EXECUTING;
      }
      if ((r.status & Status::kActive) == 0) {
        CubeInstLog::Raise(KPL_REMAPPING_FAILED_OFFINE, r.cubeInstanceId);
        return KPL_CUBE_OFFLINE;
      }
      return S_OK;
    };
    ZrCOM::ComPtr<ICLYRReportInstance> remapped;
    GUID definitionId{};
    std::u16string cubeFile;
    {
      Guard guard(GetObjectLock());
      if (const HRESULT hr = refused(Record()); hr != S_OK) return hr;
      remapped = loaded_.GetRef();
      definitionId = Record().definitionId;
      cubeFile = Record().cubeFilePath;
    }
    const bool wasLoaded = static_cast<bool>(remapped);
    if (!wasLoaded) {
      // The loader takes the persist lock, which comes before the object lock.
      const HRESULT loaded = LoadCubeFile(objectSource, 0, cubeFile, remapped.Receive(), false);
      if (FAILED(loaded) || !remapped) {
        const HRESULT hr = FAILED(loaded) ? loaded : E_UNEXPECTED;
        if (hr != CubeFileResult::kDamaged && hr != CubeFileResult::kUnreadable) {
          CubeInstLog::Raise(KPL_REMAPPING_FAILED_OFFINE, std::u16string_view(cubeFile), hr);
        }
        return hr;
      }
    }

    ZrCOM::ComPtr<ICLYRReportDefinition> stored;
    if (const HRESULT hr = CubeDefinition::LoadDefinition(objectSource, definitionId, kRemapDefinitionFlags, stored);
        FAILED(hr)) {
      return hr;
    }
    GUID storedVersion{};
    if (const HRESULT hr = CubeDefinition::GetVersionId(stored.Get(), &storedVersion); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRReportDefinition> held;
    ZrCOM::ComPtr<ICLYRObjectInfo> heldInfo;
    GUID heldVersion{};
    if (const HRESULT hr = HeldVersionId(remapped.Get(), held, heldInfo, &heldVersion); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRObjectContext> objectContext;
    if (const HRESULT hr = CubeDefinition::ObjectContextOf(remapped.Get(), objectContext); FAILED(hr)) return hr;
    if (const HRESULT hr = objectContext->Prepare(); FAILED(hr)) return hr;
    if (heldVersion != storedVersion) {
      if (const HRESULT hr = heldInfo->SetVersionId(storedVersion); FAILED(hr)) return hr;
    }

    Guard guard(GetObjectLock());
    // The gate again: the cube may have changed while it was loaded.
    if (const HRESULT hr = refused(Record()); hr != S_OK) return hr;
    CubeInstLog::Trace("CLYRCubeInst::RemapAttributes: Remapping cube instance %1.", Record().cubeInstanceId);
    if (const HRESULT hr = remapped->Remap(context, first, second); FAILED(hr)) {
      if (hr != kRemapInUse) CubeInstLog::Raise(KPL_REMAPPING_CUBE_INUSE, hr);
      return hr;
    }
    if (const HRESULT hr = objectContext->Reset(PublishHostValue::kContextResetAll); FAILED(hr)) return hr;
    *reportInstance = ZrCOM::ComPtr<ICLYRReportInstance>(remapped).Detach();
    ChangeStatus(Status::kBeingPublished, Status::kActive);
    guard.Release();
    auto reactivate = MakeScopeGuard([this] { ChangeStatus(Status::kActive, Status::kBeingPublished); });

    // Writes the remapped report instance to the cube's own file with the
    // project's key type, as Persist does.
    auto rewrite = [&]() -> HRESULT {
      const std::shared_ptr<ZrSynch::CriticalSection> persistLock = GetPersistLock();
      Guard persisting(*persistLock);
      if (const HRESULT hr = WriteCubeFile(remapped.Get(), cubeFile, keyType, key, nullptr, 0); FAILED(hr)) return hr;
      ChangeStatus(0, Status::kKeyTypeMask);
      ChangeStatus(Status::KeyTypeBits(keyType) | Status::kInfoFileDirty, Status::kCubeFileDirty);
      return S_OK;
    };

    if (saveAs == 0) {
      if (wasLoaded) {
        ChangeStatus(Status::kCubeFileDirty | Status::kInfoFileDirty, 0);
        return S_OK;
      }
      return rewrite();
    }

    ZrCOM::Bstr name;
    ZrCOM::ComPtr<IUnknown> saved;
    const HRESULT savedAs = SaveAsNewVersion(remapped.Get(), held.Get(), objectContext.Get(), name, saved);
    if (FAILED(savedAs) || !saved) {
      Guard undo(GetObjectLock());
      if (SUCCEEDED(remapped->UndoRemap(context, second))) {
        objectContext->Reset(PublishHostValue::kContextResetAll);
        return CubeInstLog::Raise(E_KPL_ATTRIBUTE_REMAPPING_FAIL_REPORT_SAVEAS, name.View());
      }
      return FAILED(savedAs) ? savedAs : E_UNEXPECTED;
    }
    objectContext->Reset(PublishHostValue::kContextResetAll);
    ZrCOM::ComPtr<ICLYRObjectInfo> savedInfo;
    if (FAILED(saved.As(&savedInfo)) || !savedInfo) return E_NOINTERFACE;
    GUID newVersion{};
    if (const HRESULT hr = savedInfo->GetVersionId(&newVersion); FAILED(hr)) return hr;
    if (wasLoaded) {
      ChangeStatus(Status::kCubeFileDirty, 0);
    } else if (const HRESULT hr = rewrite(); FAILED(hr)) {
      // The cube stays inactive, no longer counted as being published.
      reactivate.Dismiss();
      ChangeStatus(0, Status::kBeingPublished);
      return hr;
    }
    Guard done(GetObjectLock());
    Record().definitionVersionId = newVersion;
    ChangeStatus(Status::kPersistForeign | Status::kInfoFileDirty | Status::kActive, Status::kBeingPublished);
    reactivate.Dismiss();
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    return CubeFileSupport::RaiseWriteException(std::u16string_view(u"remapping"), failure);
  } catch (...) {
    return ComEntryFailed("CLYRCubeInst::RemapAttributes", std::current_exception());
  }
}
