// Persist: decides which of the cube's two files need writing and writes
// them, the cube file first. Both are replaced whole (cube_file_replace.h).
#include <string>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_file_replace.h"
#include "CubeServer/cube/cube_file_support.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/query_statistics.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/com/variant.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/serialization/stream_factory.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

constexpr LONG kStatisticsReportValueProperty = 129;
constexpr ULONG kClusterFilesWritten = 5;
constexpr ULONG kClusterDefinitionConverted = 7;

// The milliseconds since the statistics' start (seconds since 1970, UTC).
HRESULT StampElapsed(ICLYRQueryStatistics* reportStatistics, ICLYRQueryStatistics* cubeStatistics) {
  // Stores the elapsed time in the report's statistics and, when the cube has its own, copies it
  // there together with the report value.
  LONGLONG start = 0;
  if (const HRESULT hr = reportStatistics->GetStartValue(&start); FAILED(hr)) return hr;
  const ZrDataType::DateTime begin(static_cast<int64_t>(start), 0);
  // OLE dates count in days, so the difference is multiplied by the milliseconds of a day: 0.5
  // days gives 43200000. The cast cuts off fractions.
  const double days = ZrDataType::DateTime::NowUTC().GetOLEDate() - begin.GetOLEDate();
  const auto elapsed = static_cast<LONGLONG>(days * 86400000.0);
  if (const HRESULT hr = reportStatistics->SetElapsedMilliseconds(elapsed); FAILED(hr)) return hr;
  if (cubeStatistics == nullptr) return S_OK;
  ZrCOM::Variant value;
  if (const HRESULT hr = reportStatistics->GetProperty(kStatisticsReportValueProperty, value.Receive()); FAILED(hr)) {
    return hr;
  }
  // lVal may be read only from a VT_I4 variant, hence the conversion first.
  if (const HRESULT hr = value.ChangeType(VT_I4); FAILED(hr)) return hr;
  if (const HRESULT hr = cubeStatistics->SetReportValue(value.Get().lVal); FAILED(hr)) return hr;
  return cubeStatistics->SetElapsedMilliseconds(elapsed);
}

}  // namespace

HRESULT CLYRCubeInst::WriteInfoFile(LONG keyType, std::string_view key, const std::u16string& infoPath,
                                    HRESULT lockFailure, const CubeFileReplace::StagedFile* alongside) {
  std::unique_ptr<ZrSerialization::WriteBlockStream> stream =
      keyType == ZrEncryptor::kEncryptionPlain || keyType == ZrEncryptor::kEncryptionKeyManager
          ? ZrSerialization::CreateSafeWriteBlockStream(nullptr, ZrSerialization::kStreamFormat)
          : ZrSerialization::CreatePartialEncryptedSafeWriteBlockStream(
                nullptr, ZrSerialization::kStreamFormat, static_cast<ZrEncryptor::EncryptionVersion>(keyType), key);
  stream->WriteVersion("1.0");
  if (WriteCubeInfoRecord(*stream) != S_OK) {
    CubeInstLog::Raise(KPL_PERSIST_FILE_FAILED, std::u16string_view(infoPath));
    return CubeFileResult::kPersistFailed;
  }
  ZrDataType::Binary content;
  if (keyType == ZrEncryptor::kEncryptionKeyManager) {
    ZrCOM::ComPtr<KeyManager::KeyManager> keyManager;
    if (const HRESULT hr = CubeFileSupport::TakeKeyManager(keyManager); FAILED(hr)) return hr;
    std::unique_ptr<ZrSerialization::WriteBlockStream> encrypted;
    if (const HRESULT hr = ZrCOMShared::EncryptStream(keyManager.Get(), 0, nullptr, stream.get(), &encrypted);
        FAILED(hr)) {
      CubeInstLog::Trace("Error encrypting %1. File not saved. Error: %2", infoPath, ZrLog::Hex(hr));
      return hr;
    }
    content = encrypted->TakeContent();
  } else {
    content = stream->TakeContent();
  }
  // A reader holding the file keeps the writer out; the new content then
  // replaces the file whole while the lock is held.
  ZrBase::StrongPtr<ZrFileSystem::WriteableFile> current;
  std::unique_ptr<ZrFileSystem::WriteLockGuard> lock;
  if (ZrFileSystem::IsFile(infoPath)) {
    current = ZrFileSystem::CreateWriteableFile(infoPath, ZrFileSystem::kCloseKeeps);
    lock = std::make_unique<ZrFileSystem::WriteLockGuard>(current.Get());
    if (!lock->IsLocked()) {
      CubeInstLog::Raise(lockFailure, std::u16string_view(infoPath));
      return CubeFileResult::kPersistFailed;
    }
  }
  CubeFileReplace::ReplaceFileContent(infoPath, content.GetData(), content.GetSize(), alongside);
  CubeInstLog::Trace("Cube Manager: finish persisting %1", infoPath);
  return S_OK;
}

HRESULT CLYRCubeInst::Persist(LONG keyType, std::string_view key, const GUID* listenerArgument,
                              ICLYRClusterService* listener) {
  const std::shared_ptr<ZrSynch::CriticalSection> persistLock = GetPersistLock();
  Guard persisting(*persistLock);
  std::u16string path;
  try {
    Guard guard(GetObjectLock());
    CubeInfoRecord& r = Record();
    if (foreign_ && (r.status & Status::kPersistForeign) == 0) return S_OK;
    if (noPersist_) return S_FALSE;
    // A deleted cube has no files to write: its deletion removed them under
    // this lock, and a persist that waited for it must not bring them back.
    if (deleted_) return S_OK;

    path = r.cubeFilePath;
    const uint32_t keyBits = Status::KeyTypeBits(keyType);
    const bool loaded = (r.status & Status::kLoaded) != 0;
    bool writeCube = false;
    bool writeInfo = false;
    if ((r.status & Status::kKeyTypeMask) == keyBits) {
      writeCube = loaded && (r.status & Status::kCubeFileDirty) != 0;
      writeInfo = (r.status & Status::kInfoFileDirty) != 0;
    } else if (loaded) {
      writeCube = writeInfo = true;
    } else {
      // The files can change key type only with the data in memory; until
      // then the change stays pending, so a later load or unload writes both.
      r.status |= Status::kInfoFileDirty | Status::kCubeFileDirty;
    }
    if (!writeCube && !writeInfo) return S_OK;

    const ZrCOM::ComPtr<ICLYRReportInstance> reportInstance = loaded_.GetRef();
    const bool converted = (r.status & Status::kDefinitionConverted) != 0;
    guard.Release();

    // A new cube file is staged (written under a temporary name; flushed now,
    // or when small together with the info file) and renamed into place just
    // before the info file that describes it, under one folder sync; until
    // then the old pair stands.
    CubeFileReplace::StagedFile cubeFile{{}, path};
    auto removeStaged = MakeScopeGuard([&] {
      if (!cubeFile.temp.empty()) ZrFileSystem::DeleteFile(cubeFile.temp, nullptr);
    });
    if (writeCube) {
      CubeInstLog::Trace("Cube Manager: start persisting %1", path);
      if (const HRESULT hr = WriteCubeFile(reportInstance.Get(), path, keyType, key, nullptr, 0, &cubeFile);
          FAILED(hr)) {
        return hr;
      }
    }

    // The info file follows a new cube file, which it describes.
    Guard again(GetObjectLock());
    CubeInfoRecord& now = Record();
    const std::u16string infoPath = GetCubeInfoFileName(cubeFolder_, now.cubeInstanceId);
    path = infoPath;
    now.status = (now.status & ~Status::kKeyTypeMask) | keyBits;
    if (reportInstance) {
      ZrCOM::ComPtr<ICLYRQueryStatistics> statistics;
      if (const HRESULT hr = reportInstance->GetQueryStatistics(statistics.Receive()); FAILED(hr)) return hr;
      if (statistics) {
        if (const HRESULT hr = StampElapsed(statistics.Get(), now.queryStatistics.Get()); FAILED(hr)) return hr;
      }
    }
    CubeInstLog::Trace("Cube Manager: start persisting %1", infoPath);
    if (const HRESULT hr = WriteInfoFile(keyType, key, infoPath, KPL_PERSIST_FILE_FAILED, writeCube ? &cubeFile : nullptr);
        hr != S_OK) {
      return hr;
    }
    if (writeCube) {
      removeStaged.Dismiss();
      now.status &= ~(Status::kCubeFileDirty | Status::kPersistForeign | Status::kDefinitionConverted);
    }
    now.status = (now.status & ~Status::kInfoFileDirty) | Status::kFilesWritten;
    again.Release();
    persisting.Release();

    if (writeCube && listener != nullptr) {
      const ULONG operation = converted ? kClusterDefinitionConverted : kClusterFilesWritten;
      ICLYRCubeInfo* const info = static_cast<ICLYRCubeInfo*>(this);
      listener->BroadcastCubeChange(listenerArgument, 1, &operation, &info, nullptr);
    }
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    return CubeFileSupport::RaiseWriteException(path, failure);
  } catch (...) {
    return ComEntryFailed("CLYRCubeInst::Persist", std::current_exception());
  }
}
