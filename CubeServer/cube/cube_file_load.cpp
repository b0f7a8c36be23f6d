// LoadCubeFile: reads a cube file into a new report instance of the host.
// The persist lock is held until the report instance has read the file, so
// this process never reads a cube file while it writes it.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/cube/cube_publish_multi_source.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/cube/report_instance_factory.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/host.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/report_instance_persist.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/contract/memory_contract.h"
#include "platform/encryption/encryption_version.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_exceptions.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

// Mode of the factory's creation for a cube's own report instance.
constexpr LONG kCreateForCube = 2;

// A new, empty report instance of the definition through the host's
// report-instance factory (component 20 of the host object).
HRESULT CreateCubeReportInstance(ICLYRObjectSource* objectSource, const GUID& definitionId,
                                 ZrCOM::ComPtr<ICLYRReportInstance>& reportInstance) {
  // Finds the factory, loads the definition from the metadata and has the factory create the
  // instance. The result holds no cube data yet; LoadCubeFile fills it through the Load call.
  ZrCOM::ComPtr<ICLYRReportInstanceFactory> factory;
  if (const HRESULT hr = FindReportInstanceFactory(objectSource, factory); FAILED(hr)) return hr;
  ZrCOM::ComPtr<IUnknown> definition;
  if (const HRESULT hr = objectSource->LoadObject(definitionId, ObjectType::kReportDefinition, 0, nullptr, 0, 0,
                                                  definition.Receive());
      FAILED(hr)) {
    return hr;
  }
  ZrCOM::ComPtr<ICLYRDefinitionKind> kind;
  if (definition) definition.As(&kind);
  ZrCOM::ComPtr<IUnknown> created;
  if (const HRESULT hr = factory->CreateReportInstance(kind.Get(), 0, kCreateForCube, nullptr, created.Receive());
      FAILED(hr)) {
    return hr;
  }
  // A creation that succeeds without yielding a usable object is turned into a failure, so S_OK
  // guarantees a non-null reportInstance.
  if (!created || FAILED(created.As(&reportInstance)) || !reportInstance) return E_NOINTERFACE;
  return S_OK;
}

// Converts the loaded report's definition to the multi-source form: the
// converted definition keeps the stored definition's id, is saved to the
// metadata (unless the stored one changed meanwhile) and bound to the report.
HRESULT ConvertDefinition(ICLYRObjectSource* objectSource, const GUID& definitionId, const GUID& cubeId, bool changed,
                          ICLYRReportInstance* reportInstance, ICLYRReportDefinition* definition,
                          ICLYRObjectContext* context) {
  // Three outcomes of the conversion matter: a failure is raised and returned, S_OK means a new
  // definition was made, and any other success code ends the work with nothing to save or bind.
  ZrCOM::ComPtr<ICLYRObjectInfo> info;
  if (const HRESULT hr = definition->GetObjectInfo(info.Receive()); FAILED(hr)) return hr;
  if (!info) return E_NOINTERFACE;
  ZrCOM::ComPtr<ICLYRObjectInfo> converted;
  const HRESULT conversion = ZrCOMShared::ConvertToMultiSourceCube(info.Get(), converted.Receive(), context);
  if (FAILED(conversion)) {
    CubeInstLog::Raise(KPL_CUBE_UPGRADING, definitionId);
    return conversion;
  }
  if (conversion != S_OK) return S_OK;  // multi-source already: nothing to save

  // The stored definition is loaded separately from the report's own, because the id the converted
  // one has to carry is read from it.
  ZrCOM::ComPtr<IUnknown> storedObject;
  if (const HRESULT hr = objectSource->LoadObject(definitionId, ObjectType::kReportDefinition, 0x80002, nullptr, 0, 0,
                                                  storedObject.Receive());
      FAILED(hr)) {
    return hr;
  }
  ZrCOM::ComPtr<ICLYRObjectInfo> storedInfo;
  ZrCOM::ComPtr<ICLYRReportDefinition> newDefinition;
  if (!storedObject || FAILED(storedObject.As(&storedInfo)) || !storedInfo || !converted ||
      FAILED(converted.As(&newDefinition)) || !newDefinition) {
    return E_NOINTERFACE;
  }
  GUID storedId{};
  if (const HRESULT hr = storedInfo->GetStoredVersionId(&storedId); FAILED(hr)) return hr;
  // Has to precede SaveObjects, so that the converted definition is saved under the id of the
  // stored one.
  if (const HRESULT hr = newDefinition->SetStoredDefinitionId(storedId); FAILED(hr)) return hr;
  // With changed set, the metadata holds a newer definition than the one the cube was built with.
  // Saving would overwrite it, so the conversion then applies to this report only.
  if (!changed) {
    if (const HRESULT hr = context->SaveObjects(0x120000); FAILED(hr)) {
      CubeInstLog::Trace("Fail to save cube definition with ID %1 to MD.", cubeId);
      return hr;
    }
  }
  ZrCOM::ComPtr<ICLYRDefinitionBinder> binder;
  ZrCOM::ComPtr<ICLYRDefinitionInfo> definitionInfo;
  // The raw context pointer is wrapped in a temporary ComPtr just to query it for the binder
  // interface.
  if (FAILED(ZrCOM::ComPtr<ICLYRObjectContext>(context).As(&binder)) || !binder ||
      FAILED(converted.As(&definitionInfo)) || !definitionInfo) {
    return E_NOINTERFACE;
  }
  LONG bound = 0;
  if (const HRESULT hr = binder->BindDefinition(definitionInfo.Get(), &bound); FAILED(hr)) return hr;
  // Runs last, once the report is bound to the converted definition.
  return ZrCOMShared::InitTableStateInfoMap(reportInstance);
}

}  // namespace

// Returns S_OK with a newly loaded report instance, or S_FALSE with the existing one if the cube
// is loaded already. On failure *reportInstance is null. The new instance is handed to the caller
// and not stored in loaded_ here. checkFlag asks for a conversion to the multi-source form, which
// the status bits can still rule out.
HRESULT CLYRCubeInst::LoadCubeFile(ICLYRObjectSource* objectSource, LONG flags, const std::u16string& path,
                                   ICLYRReportInstance** reportInstance, bool checkFlag) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  if (objectSource == nullptr || reportInstance == nullptr) return E_POINTER;
  try {
    // The shared pointer is declared before the guard and so outlives it; the lock object cannot
    // go away while it is held. The order is persist lock first, object lock inside it.
    const std::shared_ptr<ZrSynch::CriticalSection> persistLock = GetPersistLock();
    Guard persisting(*persistLock);
    // Tested under the persist lock: a thread that waited here while another one loaded the cube
    // finds the finished instance and does not read the file again.
    if (GetReportInstance(reportInstance) == S_OK) return S_FALSE;
    *reportInstance = nullptr;

    // What the definition says about converting the cube on the way in.
    GUID definitionId{};
    uint32_t status = 0;
    int32_t sizeKB = 0;
    bool foreign = false;
    bool convert = checkFlag;
    bool changed = false;
    {
      // The object lock covers only this block. The values are copied out so that the slow reading
      // of the file does not block other users of the object. From here on status is a snapshot
      // and does not follow later calls of ChangeStatus.
      Guard guard(GetObjectLock());
      const CubeInfoRecord& r = Record();
      definitionId = r.definitionId;
      status = r.status;
      sizeKB = r.sizeKB;
      foreign = foreign_;
      if ((status & Status::kDefinitionFlag100) != 0) {
        ZrCOM::ComPtr<ICLYRReportDefinition> stored;
        if (const HRESULT hr = CubeDefinition::LoadDefinition(objectSource, definitionId, 1, stored); FAILED(hr)) {
          return hr;
        }
        GUID versionId{};
        if (const HRESULT hr = CubeDefinition::GetVersionId(stored.Get(), &versionId); FAILED(hr)) return hr;
        // Computed only for cubes with kDefinitionFlag100; for others changed stays false.
        changed = versionId != r.definitionVersionId;
      }
    }
    if (convert) {
      // A cube marked multi-source needs no conversion.
      convert = (status & Status::kMultiSource) == 0;
      // With kDefinitionFlag100 and kCheckDefinitionVersion both set and kMultiSource clear, a
      // changed definition cancels the conversion. With kDefinitionFlag100 alone, convert stays
      // true even if changed is set, and ConvertDefinition then skips the save.
      if ((status & (Status::kDefinitionFlag100 | Status::kCheckDefinitionVersion | Status::kMultiSource)) ==
          (Status::kDefinitionFlag100 | Status::kCheckDefinitionVersion)) {
        convert = !changed;
      }
    }

    std::u16string tempPath;
    if (const HRESULT hr = MakeTempFileName(tempPath); FAILED(hr)) return hr;
    // Declared before the stream, so on an early return the stream is destroyed first and the
    // temporary file is deleted after it.
    auto removeTemp = MakeScopeGuard([&] { ZrFileSystem::DeleteFile(tempPath, nullptr); });

    // The whole size is asked for, in 64 bits: cubes of 4 GiB and more too.
    const uint64_t requestBytes = static_cast<uint64_t>(sizeKB < 0 ? 0 : sizeKB) * 1024u;
    ZrBase::MemoryRequest request(ZrContractMgr::ContractManagerInstance().CreateContract(u"cube instance"),
                                  requestBytes);
    if (!request.Granted()) return E_OUTOFMEMORY;

    bool encrypted = false;
    std::unique_ptr<ZrSerialization::ReadBlockStream> stream;
    // Only S_OK counts as opened. A different success code, such as S_FALSE, becomes kUnreadable
    // so that the caller does not take it for a loaded cube.
    if (const HRESULT hr = OpenCubeFileForRead(path, tempPath, &encrypted, &stream); hr != S_OK) {
      const HRESULT failure = FAILED(hr) ? hr : CubeFileResult::kUnreadable;
      CubeInstLog::Error("The cube file %1 could not be opened for reading (error %2).", std::u16string_view(path),
                         ZrLog::Hex(static_cast<uint32_t>(failure)));
      return failure;
    }
    // For a file that is not encrypted the guard is dismissed; for an encrypted one it stays armed
    // until the method ends.
    if (!encrypted) removeTemp.Dismiss();
    // The version is read before the report instance is created, so a file of another version
    // costs no work in the host.
    if (stream->ReadVersion() != "1.0") {
      CubeInstLog::Error("The cube file %1 has a version this server cannot read.", std::u16string_view(path));
      return CubeFileResult::kWrongVersion;
    }

    ZrCOM::ComPtr<ICLYRReportInstance> created;
    if (const HRESULT hr = CreateCubeReportInstance(objectSource, definitionId, created); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRReportInstancePersist> persist;
    if (FAILED(created.As(&persist)) || !persist) return E_NOINTERFACE;
    ZrCOM::ComPtr<ICLYRReadBlockStream> adapter;
    if (FAILED(ZrCOMSerialization::CreateReadBlockStreamInstance(adapter.Receive())) || !adapter) {
      return E_OUTOFMEMORY;
    }

    // The multi-source wish the report instance loads with.
    bool wish = (status & Status::kDefinitionFlag100) != 0;
    // kDefinitionFlag100 settles the wish as true. Otherwise the tuning property decides: 1 means
    // multi-source, another set value means plain, and an unset or unreadable property leaves the
    // choice to kMultiSourceDefault in the caller's flags.
    if (!wish) {
      LONG tuning = kTuningSettingNotSet;
      if (FAILED(CheckCubeUpgradeTuningProperty(objectSource, nullptr, definitionId, &tuning, nullptr))) {
        CubeInstLog::Trace("Unable to check tuning property for cube defn Id %1. Treat property as unset",
                           definitionId);
        tuning = kTuningSettingNotSet;
      }
      wish = tuning == kTuningSettingNotSet ? (flags & CubeLoadFlag::kMultiSourceDefault) != 0 : tuning == 1;
    }
    // For a plain load kMultiSourceDefault is removed as well, so that the flags do not carry both
    // wishes at once.
    const LONG loadFlags = wish ? (flags | PersistFlag::kLoadMultiSource)
                                : ((flags & ~CubeLoadFlag::kMultiSourceDefault) | PersistFlag::kLoadPlain);
    adapter->Attach(stream.get());
    const HRESULT loaded = persist->Load(adapter.Get(), objectSource, loadFlags);
    ZrSerialization::ReadBlockStream* back = nullptr;
    // The stream belongs to the unique_ptr and is only lent to the adapter. It is taken back
    // before the result is looked at, so a failed load does not leave the adapter with a pointer
    // to a destroyed stream.
    adapter->Detach(&back);
    if (loaded != S_OK) return FAILED(loaded) ? loaded : E_FAIL;
    // The stream goes before the lock: once the persist lock is free another thread may write the
    // cube file, and this method must no longer be reading it.
    stream.reset();
    persisting.Release();

    // A plain file under bits that say whole-stream encryption: the bits go,
    // so the next persist of the loaded cube writes both files again.
    if (!encrypted && (status & Status::kKeyTypeMask) == Status::KeyTypeBits(ZrEncryptor::kEncryptionKeyManager)) {
      // The first argument of ChangeStatus names the bits to set, the second the bits to clear.
      // This change is not recorded in marked below, so it stays even if a later step fails.
      ChangeStatus(0, Status::kKeyTypeMask);
    }
    bool system40 = false;
    if (const HRESULT hr = CubeDefinition::IsSystemVersion40(created.Get(), &system40); FAILED(hr)) return hr;

    // A partial load stops here, with no conversion, no marks and no reset of the object context.
    if ((flags & CubeLoadFlag::kPartial) != 0) {
      *reportInstance = created.Detach();
      return S_OK;
    }

    ZrCOM::ComPtr<ICLYRObjectContext> context;
    if (const HRESULT hr = CubeDefinition::ObjectContextOf(created.Get(), context); hr != S_OK) return hr;
    ZrCOM::ComPtr<ICLYRReportDefinition> definition;
    if (const HRESULT hr = created->GetReportDefinition(definition.Receive()); FAILED(hr)) {
      CubeInstLog::Raise(KPL_CUBE_UNUSABLE, std::u16string_view(path));
      return hr;
    }
    if (!definition) return E_UNEXPECTED;

    // What this load marks is taken back when the load fails from here on.
    uint32_t marked = 0;
    // Covers the error returns and exceptions below, up to the Dismiss after the reset.
    auto undoMarks = MakeScopeGuard([&] {
      if (marked != 0) ChangeStatus(0, marked);
    });
    auto mark = [&](uint32_t bits) {
      // Only bits missing from the snapshot are recorded. If status already has kMultiSource,
      // marking kMultiSource and kDefinitionConverted records just the latter, and an undo leaves
      // kMultiSource set.
      marked |= bits & ~status;
      ChangeStatus(bits, 0);
    };
    if (convert) {
      // The loaded definition can be multi-source although the status bit is missing; then only
      // the bit is set and nothing is converted.
      if (CubeDefinition::IsMultiSourceCube(definition.Get())) {
        mark(Status::kMultiSource);
      } else if ((status & Status::kDefinitionFlag100) != 0 && system40) {
        GUID cubeId{};
        GetID(&cubeId);
        if (const HRESULT hr = ConvertDefinition(objectSource, definitionId, cubeId, changed, created.Get(),
                                                 definition.Get(), context.Get());
            FAILED(hr)) {
          return hr;
        }
        // kCubeFileDirty goes with the conversion because the file on disk still holds the old
        // definition. For a foreign cube the status is left alone.
        if (!foreign) mark(Status::kMultiSource | Status::kDefinitionConverted | Status::kCubeFileDirty);
      }
    }
    // Two cases get the tuning: a definition without kDefinitionFlag100, and one with it that is
    // not being converted while kCheckDefinitionVersion is set. The second never reaches the mark
    // below, which requires kCheckDefinitionVersion to be clear.
    if (system40 && wish &&
        ((status & Status::kDefinitionFlag100) == 0 || (!convert && (status & Status::kCheckDefinitionVersion) != 0))) {
      if (const HRESULT hr = CubeDefinition::SetCubeUpgradeTuning(definition.Get()); FAILED(hr)) return hr;
      if (!foreign && (status & Status::kCheckDefinitionVersion) == 0) mark(Status::kMultiSource);
    }
    // Comes after the definition changes and before the marks become final: if the reset does not
    // return S_OK, the guard takes them back.
    if (const HRESULT hr = context->Reset(-1); hr != S_OK) return hr;
    undoMarks.Dismiss();
    *reportInstance = created.Detach();
    return S_OK;
  } catch (const ZrSerialization::ReadStreamException& failure) {
    CubeInstLog::Raise(KPL_LOAD_CUBE_FAILED, std::u16string_view(path), failure.GetFullText());
    return CubeFileResult::kDamaged;
  } catch (const ZrBase::Message& failure) {
    CubeInstLog::Raise(KPL_CUBEFILE_READ, std::u16string_view(path), failure.GetFullText());
    return CubeFileResult::kUnreadable;
  } catch (...) {
    return ComEntryFailed("CLYRCubeInst::LoadCubeFile", std::current_exception());
  }
}
