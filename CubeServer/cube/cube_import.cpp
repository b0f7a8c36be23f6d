// Import: a fresh instance becomes a filed cube of this manager from an
// exported info file, and the exported cube file comes into the cube
// directory: copied as it is, rewritten with an additional report, or
// rebound to another definition under a new cube id.
#include <string>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_file_replace.h"
#include "CubeServer/cube/cube_file_support.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/status_codes.h"
#include "platform/base/computer_name.h"
#include "platform/datatype/binary.h"
#include "platform/encryption/encryption_version.h"
#include "platform/encryption/key_manager.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_factory.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

// Flags of the definition fetches of an import.
constexpr LONG kRebindDefinitionFlags = 0x400007F;
constexpr LONG kAdditionalReportFlags = 0x201;

// Bits an imported local cube never carries over from the exporter: the
// transient ones, foreign, and persist-although-foreign.
constexpr uint32_t kDroppedOnImport = Status::kTransientMask | Status::kForeign | Status::kPersistForeign;

// The additional report, which must exist.
HRESULT FetchAdditionalReport(ICLYRObjectSource* objectSource, const GUID& id) {
  ZrCOM::ComPtr<IUnknown> report;
  if (const HRESULT hr =
          objectSource->LoadObject(id, ObjectType::kReportDefinition, kAdditionalReportFlags, nullptr, 0, 0,
                                   report.Receive());
      FAILED(hr)) {
    return hr;
  }
  // A load can succeed yet hand back no object; that counts as a failure here, so S_OK means a
  // report was really there.
  return report ? S_OK : E_NOINTERFACE;
}

// Binds a freshly loaded report instance to another definition: the
// definition, the caller and its id are set, and the object context is
// emptied before and after.
HRESULT Rebind(ICLYRReportInstance* reportInstance, ICLYRObjectSource* objectSource, const GUID& definitionId,
               IUnknown* caller, const GUID* additionalReportId) {
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  // The definition and the context are both obtained before the first setter runs, so a failure in
  // either lookup leaves the report instance's binding untouched.
  if (const HRESULT hr = CubeDefinition::LoadDefinition(objectSource, definitionId, kRebindDefinitionFlags, definition);
      FAILED(hr)) {
    return hr;
  }
  ZrCOM::ComPtr<ICLYRObjectContext> context;
  if (const HRESULT hr = CubeDefinition::ObjectContextOf(reportInstance, context); FAILED(hr)) return hr;
  if (const HRESULT hr = reportInstance->SetDefinitionObject(definition.Get()); FAILED(hr)) return hr;
  if (const HRESULT hr = reportInstance->SetCallerObject(caller); FAILED(hr)) return hr;
  if (const HRESULT hr = reportInstance->SetDefinitionId(definitionId); FAILED(hr)) return hr;
  if (const HRESULT hr = context->Reset(PublishHostValue::kContextResetAll); FAILED(hr)) return hr;
  // A null pointer and GUID_NULL both mean no additional report; the two context resets then run
  // back to back. Import tests the id the same way.
  if (additionalReportId != nullptr && *additionalReportId != GUID_NULL) {
    if (const HRESULT hr = FetchAdditionalReport(objectSource, *additionalReportId); FAILED(hr)) return hr;
  }
  return context->Reset(PublishHostValue::kContextResetAll);
}

}  // namespace

// Works in three stages: the info file fills the record, the record is adjusted to this manager,
// and the cube file is produced at the target path. With a stagedCubeFile that target is a
// temporary path beside the final one, which is handed back. The record already names the final
// path, but this method does not move the file there.
HRESULT CLYRCubeInst::Import(const std::u16string& infoFilePath, const std::u16string& cubeDirectory,
                             const GUID* newDefinitionId, const GUID* newDefinitionVersionId,
                             const std::u16string& newName, ICLYRObjectSource* objectSource,
                             const std::u16string& sourceCubeFile, BSTR ownerName, const GUID* ownerId,
                             IUnknown* caller, const GUID* additionalReportId, std::u16string* stagedCubeFile) {
  // Cleared before anything can fail, so a path found here afterwards means the file step was
  // completed.
  if (stagedCubeFile != nullptr) stagedCubeFile->clear();
  try {
    Guard guard(GetObjectLock());
    CubeInstLog::Trace("Loading cube info %1.", infoFilePath);
    try {
      ZrDataType::Binary bytes;
      if (const HRESULT hr = CubeFileSupport::ReadWholeFile(infoFilePath, KPL_CUBE_READ_LOCK, bytes); hr != S_OK) {
        return hr;
      }
      // Exported info files are plain: the bytes are read as they are.
      std::unique_ptr<ZrSerialization::ReadBlockStream> stream =
          ZrSerialization::ConvertBinary2ReadBlockStream(std::move(bytes));
      // The version precedes the record in the stream and has to be consumed first. The match is
      // exact: a file marked 1.1 is refused.
      if (stream->ReadVersion() != "1.0") {
        CubeInstLog::Raise(KPL_WRONG_VERSION, std::u16string_view(infoFilePath));
        return CubeFileResult::kWrongVersion;
      }
      // Passing false asks for the full record, not only its header. A null instance id is refused
      // as well, since the cube file name is built from that id further down.
      if (FAILED(ReadCubeInfoRecord(*stream, false)) || Record().cubeInstanceId == GUID_NULL) {
        CubeInstLog::Raise(KPL_CUBEFILE_READ, std::u16string_view(infoFilePath),
                           std::u16string_view(u"the file holds no complete cube info record"));
        return CubeFileResult::kUnreadable;
      }
    } catch (const ZrBase::Message& failure) {
      CubeInstLog::Raise(KPL_CUBEFILE_READ, std::u16string_view(infoFilePath), failure.GetFullText());
      return CubeFileResult::kUnreadable;
    }

    CubeInfoRecord& r = Record();
    if (newDefinitionId != nullptr) {
      // A new definition needs its version id and a name too. Checking before the first assignment
      // keeps a bad call from mixing old and new identity fields.
      if (newDefinitionVersionId == nullptr || newName.empty()) return E_INVALIDARG;
      GUID cubeId{};
      // The rebound cube gets its own id; with the exporter's id it would share its file name with
      // a plain import of the same export into this directory.
      if (const HRESULT hr = CoCreateGuid(&cubeId); FAILED(hr)) return hr;
      r.cubeInstanceId = cubeId;
      r.definitionId = *newDefinitionId;
      r.definitionVersionId = *newDefinitionVersionId;
      r.name = newName;
    }
    r.updateTime = ZrDataType::DateTime::NowUTC();
    cubeFolder_ = cubeDirectory;
    r.cubeFilePath = GetCubeFileName(cubeDirectory, r.cubeInstanceId);
    r.serverName = ZrBase::GetComputerName();
    // The owner is replaced only as a pair. If either the name or the id is absent, the exporter's
    // owner stays, so name and id keep belonging together.
    if (ownerName != nullptr && ownerId != nullptr && *ownerId != GUID_NULL) {
      r.ownerName = ZrCOM::Bstr(ZrCOM::BstrView(ownerName));
      r.ownerId = *ownerId;
    }
    // The exporter's bits are masked out first and the dirty bit is added last, so it ends up set
    // whatever the mask contains.
    r.status = (r.status & ~kDroppedOnImport) | Status::kInfoFileDirty;
    foreign_ = false;
    RefreshObjectLocation();
    CubeInstLog::Trace("Cube Info loaded. Cube Name %1, CustInstId %2.", r.name, r.cubeInstanceId);

    // Copied out of the record because the lock is released before the file is rewritten; past
    // that point r must not be read.
    const std::u16string cubeFile = r.cubeFilePath;
    const std::u16string target = stagedCubeFile != nullptr ? CubeFileReplace::TempPathBeside(cubeFile) : cubeFile;
    const bool additional = additionalReportId != nullptr && *additionalReportId != GUID_NULL;
    if (newDefinitionId != nullptr || additional) {
      if (objectSource == nullptr || sourceCubeFile.empty() || (newDefinitionId != nullptr && caller == nullptr)) {
        return E_INVALIDARG;
      }
      // Loading and rewriting the cube file run without the object lock, so they do not hold up
      // other threads that need it. The copy branch below keeps the lock until the method returns.
      guard.Release();
      ZrCOM::ComPtr<ICLYRReportInstance> reportInstance;
      if (const HRESULT hr = LoadCubeFile(objectSource, 0, sourceCubeFile, reportInstance.Receive(), false);
          FAILED(hr)) {
        return hr;
      }
      if (!reportInstance) return E_UNEXPECTED;
      // Rebind fetches the additional report itself, between its two context resets. Without a
      // rebind the outer condition guarantees that additionalReportId is set, so the else branch
      // may dereference it.
      if (newDefinitionId != nullptr) {
        if (const HRESULT hr =
                Rebind(reportInstance.Get(), objectSource, *newDefinitionId, caller, additionalReportId);
            FAILED(hr)) {
          return hr;
        }
      } else if (const HRESULT hr = FetchAdditionalReport(objectSource, *additionalReportId); FAILED(hr)) {
        return hr;
      }
      if (const HRESULT hr =
              WriteCubeFile(reportInstance.Get(), target, ZrEncryptor::kEncryptionPlain, {}, nullptr, 0);
          FAILED(hr)) {
        return hr;
      }
    } else {
      try {
        ZrFileSystem::CopyFile(sourceCubeFile, target);
      } catch (const ZrBase::Message& failure) {
        // Caught here rather than by the outer handler, so the log names source and target and the
        // result tells a failed copy from an unreadable info file.
        CubeInstLog::Raise(KPL_CUBE_IMPORT_FAILED_IN_COPY, std::u16string_view(sourceCubeFile),
                           std::u16string_view(target), failure.GetFullText());
        return CubeFileResult::kPersistFailed;
      }
    }
    if (stagedCubeFile != nullptr) *stagedCubeFile = target;
    // Reached with the lock held after a copy but released after a rewrite, so ChangeStatus has to
    // work both ways.
    ChangeStatus(Status::kCheckDefinitionVersion, 0);
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    CubeInstLog::Raise(KPL_CUBEFILE_READ, std::u16string_view(infoFilePath), failure.GetFullText());
    return CubeFileResult::kUnreadable;
  } catch (...) {
    return ComEntryFailed("CLYRCubeInst::Import", std::current_exception());
  }
}
