// Export and header dumps: the cube's files written into another folder. The
// cube itself never changes, and neither do its own files: a target that is
// the cube's own file, however the path is spelt, is refused.
#include <string>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_file_replace.h"
#include "CubeServer/cube/cube_file_support.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_identity.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/report_instance_persist.h"
#include "CubeServer/include/host/user_session.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/encryption/encryption_version.h"
#include "platform/encryption/key_manager.h"

using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

// Both paths name one existing file (links are not followed).
bool SameFile(const std::u16string& a, const std::u16string& b) {
  // Compares what the paths lead to, not their spelling, so two different strings can still match.
  // Both probes must return kFound: a target that does not exist yet counts as a different file,
  // which is the normal case for an export.
  ZrFileSystem::FileIdentity first;
  ZrFileSystem::FileIdentity second;
  return ZrFileSystem::ProbePathIdentity(a, first) == ZrFileSystem::ProbeResult::kFound &&
         ZrFileSystem::ProbePathIdentity(b, second) == ZrFileSystem::ProbeResult::kFound && first == second;
}

// The whole size of a file, in 64 bits. Throws ZrBase::Message.
int64_t FullFileSize(const std::u16string& path) { return ZrFileSystem::CreateReadableFile(path)->GetSize(); }

}  // namespace

// Writes the cube file and its info file into targetFolder. A loaded cube is written out from its
// report instance, an unloaded one is copied from its own file; either way the result is first a
// staged file, which WriteInfoFile then puts in place together with the info file. The object lock
// is held throughout, so the record read through r stays the same for both files.
HRESULT CLYRCubeInst::Export(const std::u16string& targetFolder, IUnknown* saveObject, LONG saveFlags) {
  try {
    Guard guard(GetObjectLock());
    const ZrCOMShared::CubeInfoRecord& r = Record();
    if ((r.status & Status::kBeingPublished) != 0) return KPL_CUBE_EXECUTING;
    const std::u16string ownCubeFile = r.cubeFilePath;
    const std::u16string targetCubeFile = GetCubeFileName(targetFolder, r.cubeInstanceId);
    // This check has to come before any writing, since the rename at the end would otherwise
    // replace the cube's own file.
    if (SameFile(ownCubeFile, targetCubeFile)) {
      CubeInstLog::Error("Cube Manager: %1 is the cube's own file; it is not exported onto itself", targetCubeFile);
      return E_INVALIDARG;
    }

    // Both files are staged beside their targets and flushed before either
    // is renamed into place, then renamed together under one folder sync:
    // each is old or new after a crash, and the exported cube file stands
    // only with its info file.
    CubeFileReplace::StagedFile cubeFile{{}, targetCubeFile};
    // Captures cubeFile by reference and looks at temp only when it runs, so it covers both ways
    // of staging below. An empty temp means nothing was staged and nothing is deleted.
    auto removeStaged = MakeScopeGuard([&] {
      if (!cubeFile.temp.empty()) ZrFileSystem::DeleteFile(cubeFile.temp, nullptr);
    });
    if ((r.status & Status::kLoaded) != 0) {
      // The local reference keeps the report instance alive while it is being written.
      const ZrCOM::ComPtr<ICLYRReportInstance> reportInstance = loaded_.GetRef();
      if (!reportInstance) return E_UNEXPECTED;
      CubeInstLog::Trace("Cube Manager: start persisting %1", targetCubeFile);
      // Passing &cubeFile asks for a staged file; DumpCubeHeader leaves this argument out. Success
      // codes other than S_OK are accepted here, unlike for the info file below.
      if (const HRESULT hr = WriteCubeFile(reportInstance.Get(), targetCubeFile, ZrEncryptor::kEncryptionPlain, {},
                                           saveObject, saveFlags, &cubeFile);
          FAILED(hr)) {
        return hr;
      }
    } else {
      // Neither loaded nor written to disk: there is no source to export from.
      if ((r.status & Status::kFilesWritten) == 0) return E_UNEXPECTED;
      try {
        // An empty own file gets its own message and result instead of being copied. FullFileSize
        // throws when the file cannot be opened, and the catch below turns that into
        // KPL_PERSIST_CUBE_FAILED.
        if (FullFileSize(ownCubeFile) == 0) {
          CubeInstLog::Raise(KPL_CUBE_FILE_EMPTY, std::u16string_view(ownCubeFile),
                             std::u16string_view(targetCubeFile));
          return CubeFileResult::kUnreadable;
        }
        const std::u16string temp = CubeFileReplace::TempPathBeside(targetCubeFile);
        ZrFileSystem::CopyFileToNew(ownCubeFile, temp);
        // Recorded only after the copy has returned. If CopyFileToNew throws, temp is still empty
        // and the guard does not touch a file this call did not finish creating.
        cubeFile.temp = temp;
      } catch (const ZrBase::Message& failure) {
        // A missing or unreadable own file as well as a failed copy.
        CubeInstLog::Raise(KPL_PERSIST_CUBE_FAILED, std::u16string_view(ownCubeFile),
                           std::u16string_view(targetCubeFile), failure.GetFullText());
        return KPL_PERSIST_CUBE_FAILED;
      }
    }

    const std::u16string targetInfoFile = GetCubeInfoFileName(targetFolder, r.cubeInstanceId);
    try {
      CubeInstLog::Trace("Cube Manager: start persisting %1", targetInfoFile);
      // This is the step that makes the export visible, as it takes the staged cube file along
      // with the info file. Any result but S_OK, even another success code, is returned as it is,
      // and the guard then removes the staged cube file.
      if (const HRESULT hr =
              WriteInfoFile(ZrEncryptor::kEncryptionPlain, {}, targetInfoFile, KPL_CUBE_EXPORT_LOCK, &cubeFile);
          hr != S_OK) {
        return hr;
      }
    } catch (const ZrBase::Message& failure) {
      CubeInstLog::Raise(KPL_PERSIST_FILE_EXECPTION, std::u16string_view(targetInfoFile), failure.GetFullText(),
                         failure.GetID());
      return CubeFileResult::kPersistFailed;
    }
    // Only now is the staged file no longer this method's to delete. Dismissing earlier would
    // leave it behind whenever writing the info file fails.
    removeStaged.Dismiss();
    return S_OK;
  } catch (...) {
    return ComEntryFailed("CLYRCubeInst::Export", std::current_exception());
  }
}

// Works only on a loaded cube, since the header comes from the report instance. The cube file is
// written first, with saveFlags deciding how much of it, and the info file is then copied from the
// cube's folder, not written anew as in Export.
HRESULT CLYRCubeInst::DumpCubeHeader(const std::u16string& targetFolder, LONG saveFlags) {
  try {
    Guard guard(GetObjectLock());
    const ZrCOMShared::CubeInfoRecord& r = Record();
    if ((r.status & Status::kBeingPublished) != 0) return KPL_CUBE_EXECUTING;
    const ZrCOM::ComPtr<ICLYRReportInstance> reportInstance = loaded_.GetRef();
    if (!reportInstance) return E_UNEXPECTED;
    const std::u16string targetCubeFile = GetCubeFileName(targetFolder, r.cubeInstanceId);
    // A dump over the cube's own file would replace the cube with a plain,
    // possibly header-only one.
    if (SameFile(r.cubeFilePath, targetCubeFile)) {
      CubeInstLog::Error("Cube Manager: Failed to dump header of cube %1: it is the cube's own file", targetCubeFile);
      return E_INVALIDARG;
    }
    CubeInstLog::Trace("Cube Manager: start dumping header of cube %1", targetCubeFile);

    // The save object is the report instance's own user session, whereas Export gets one from its
    // caller. A session that lacks the ICLYRUserSession interface ends the dump before any file is
    // written.
    ZrCOM::ComPtr<IUnknown> session;
    if (const HRESULT hr = reportInstance->GetUserSession(session.Receive()); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRUserSession> saveObject;
    if (!session || FAILED(session.As(&saveObject)) || !saveObject) return E_NOINTERFACE;
    if (const HRESULT hr = WriteCubeFile(reportInstance.Get(), targetCubeFile, ZrEncryptor::kEncryptionPlain, {},
                                         saveObject.Get(), saveFlags);
        FAILED(hr)) {
      CubeInstLog::Error("Cube Manager: Failed to dump header of cube %1", targetCubeFile);
      return hr;
    }

    const std::u16string ownInfoFile = GetCubeInfoFileName(cubeFolder_, r.cubeInstanceId);
    const std::u16string targetInfoFile = GetCubeInfoFileName(targetFolder, r.cubeInstanceId);
    // The info file needs its own test, because the check above compared only the cube files. If
    // both paths lead to one file the copy is skipped and the dump still succeeds.
    if (!SameFile(ownInfoFile, targetInfoFile)) {
      try {
        ZrFileSystem::CopyFile(ownInfoFile, targetInfoFile);
      } catch (const ZrBase::Message& failure) {
        CubeInstLog::Error("Cube Manager: Failed to copy cube info file %1. Error: %2", ownInfoFile,
                           failure.GetFullText());
        return E_FAIL;
      }
    }
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    // Takes messages thrown outside the info file copy, which has its own handler above and
    // returns E_FAIL.
    return CubeFileSupport::RaiseWriteException(targetFolder, failure);
  } catch (...) {
    return ComEntryFailed("CLYRCubeInst::DumpCubeHeader", std::current_exception());
  }
}

HRESULT CLYRCubeInst::DumpCubeHeaderOnly(const std::u16string& targetFolder) {
  return DumpCubeHeader(targetFolder, PersistFlag::kHeaderOnly);
}
