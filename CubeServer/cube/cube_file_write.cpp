// Writing the cube file: the version "1.0", then what the report instance
// saves through its persist interface, into a temporary file beside the cube
// file that is then renamed over it. For whole-stream encryption the content
// is encrypted with the key manager's key as it is written, so it is never
// plain on disk and passes through the cipher once.
#include <string>

#include "CubeServer/cube/cube_file_replace.h"
#include "CubeServer/cube/cube_file_support.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/report_instance_persist.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/serialization/stream_factory.h"

namespace {

using CubeFileSupport::TakeKeyManager;

// A plain or partly encrypted stream into the file.
std::unique_ptr<ZrSerialization::WriteBlockStream> CubeFileStream(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                                                  LONG keyType, std::string_view key) {
  // Key manager encryption does not come through here, because WriteCubeFile builds that stream
  // itself. Every other key type except plain is passed on as the encryption version together with
  // `key`.
  if (keyType == ZrEncryptor::kEncryptionPlain) {
    return ZrSerialization::CreateSafeWriteBlockStream(std::move(file), ZrSerialization::kStreamFormat);
  }
  return ZrSerialization::CreatePartialEncryptedSafeWriteBlockStream(
      std::move(file), ZrSerialization::kStreamFormat, static_cast<ZrEncryptor::EncryptionVersion>(keyType), key);
}

}  // namespace

// Builds a new GUID-named path in the cube directory's "tmp" folder. The file itself is not
// created.
HRESULT CLYRCubeInst::MakeTempFileName(std::u16string& path) {
  const std::u16string base = ZrFileSystem::CombinePath(GetCubeDirectory(), u"tmp");
  std::u16string folder = base;
  // A plain file may already occupy the folder's name, so a number is appended until no file is in
  // the way: with files named "tmp" and "tmp1" the folder becomes "tmp2". An existing directory
  // does not count as taken and is used again.
  for (uint32_t n = 1; ZrFileSystem::IsFile(folder); ++n) folder = base + ZrBase::UTF8ToWideChar(std::to_string(n));
  ZrCOM::ComPtr<KeyManager::KeyManager> keyManager;
  if (const HRESULT hr = TakeKeyManager(keyManager); FAILED(hr)) return hr;
  // The folder is made only when a key manager is held; otherwise the returned path may lie in a
  // folder that does not exist.
  if (keyManager && !ZrFileSystem::IsDirectory(folder)) {
    try {
      // If this throws and the folder is still missing, the message's ID is returned as a Win32
      // code: 5 becomes 0x80070005.
      ZrFileSystem::CreateDirectory(folder, true);
    } catch (const ZrBase::Message& failure) {
      // Another thread may just have made it.
      if (!ZrFileSystem::IsDirectory(folder)) return HRESULT_FROM_WIN32(failure.GetID());
    }
  }
  GUID name{};
  if (const HRESULT hr = CoCreateGuid(&name); FAILED(hr)) return hr;
  path = ZrFileSystem::CombinePath(folder, ZrBase::Guid2String(name));
  return S_OK;
}

HRESULT CLYRCubeInst::EncryptFile(const std::u16string& plainPath, const std::u16string& targetPath) {
  ZrCOM::ComPtr<KeyManager::KeyManager> keyManager;
  if (const HRESULT hr = TakeKeyManager(keyManager); FAILED(hr)) return hr;
  const HRESULT hr = ZrCOMShared::EncryptFileStream(keyManager.Get(), 0, plainPath, targetPath);
  // Other success codes are folded into S_OK, so S_FALSE also comes back as 0.
  return hr >= 0 ? S_OK : hr;
}

// Writes into a temporary file beside `path`. With `staged` null that file is renamed over `path`
// here; otherwise `path` stays untouched and the finished file is handed to the caller, as Persist
// needs to put both cube files in place together.
HRESULT CLYRCubeInst::WriteCubeFile(ICLYRReportInstance* reportInstance, const std::u16string& path, LONG keyType,
                                    std::string_view key, IUnknown* saveObject, LONG extraFlags,
                                    CubeFileReplace::StagedFile* staged) {
  if (reportInstance == nullptr || path.empty()) return E_INVALIDARG;
  try {
    const bool wholeStream = keyType == ZrEncryptor::kEncryptionKeyManager;
    ZrCOM::ComPtr<KeyManager::KeyManager> keyManager;
    if (wholeStream) {
      // Without a key manager nothing is written.
      const HRESULT held = TakeKeyManager(keyManager);
      // Success alone is not enough: TakeKeyManager returns S_OK with a null pointer when the
      // module globals are absent. That case becomes E_POINTER.
      if (FAILED(held) || !keyManager) {
        const HRESULT hr = FAILED(held) ? held : E_POINTER;
        CubeInstLog::Trace("Error encrypting %1. File not saved. Error: %2", path, ZrLog::Hex(hr));
        return hr;
      }
    }
    // The temporary folder is made as before (a load decrypts into it).
    std::u16string temporaryName;
    if (const HRESULT hr = MakeTempFileName(temporaryName); FAILED(hr)) return hr;
    const std::u16string target = CubeFileReplace::TempPathBeside(path);
    // Covers every exit from here on, by return or by exception, until the finished file is
    // renamed or handed over.
    auto removeTarget = MakeScopeGuard([&] { ZrFileSystem::DeleteFile(target, nullptr); });

    ZrCOM::ComPtr<ICLYRReportInstancePersist> persist;
    // If the interface is not supported, `persist` stays null, and the save below reports
    // E_NOINTERFACE through the common failure path.
    ZrCOM::ComPtr<ICLYRReportInstance>(reportInstance).As(&persist);
    {
      std::unique_ptr<ZrSerialization::WriteBlockStream> stream;
      ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file =
          ZrFileSystem::CreateWriteableFile(target, ZrFileSystem::kCloseDeletes);
      // The file is flushed once written: the disk starts on a large one
      // while the rest is still being saved.
      file->StartWriteBackAsWritten();
      if (wholeStream) {
        if (const HRESULT hr = ZrCOMShared::CreateEncryptedFileWriteStream(keyManager.Get(), 0, std::move(file), &stream);
            FAILED(hr)) {
          CubeInstLog::Trace("Error encrypting %1. File not saved. Error: %2", path, ZrLog::Hex(hr));
          return hr;
        }
      } else {
        stream = CubeFileStream(std::move(file), keyType, key);
      }
      ZrCOM::ComPtr<ICLYRWriteBlockStream> adapter;
      if (!stream || FAILED(ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter.Receive())) || !adapter) {
        return E_OUTOFMEMORY;
      }
      // Written before the report instance gets the stream, so the version precedes everything it
      // saves.
      stream->WriteVersion("1.0");
      adapter->Attach(stream.get());
      const HRESULT saved = persist ? persist->Save(adapter.Get(), PersistFlag::kSaveFlags,
                                                    extraFlags | PersistFlag::kSaveExtra, 0, saveObject)
                                    : E_NOINTERFACE;
      // Detached before the result is looked at, so success and failure both end the adapter's use
      // of the stream. `stream` remains the owner throughout; `back` only receives the pointer.
      ZrSerialization::WriteBlockStream* back = nullptr;
      adapter->Detach(&back);
      // Anything but S_OK counts as a failed save, S_FALSE included.
      if (saved != S_OK) {
        CubeInstLog::Raise(KPL_PERSIST_FILE_FAILED, std::u16string_view(path), saved);
        return CubeFileResult::kPersistFailed;
      }
      // Reached only after a full save. The block then ends and destroys the stream, which took
      // over the file, before the code below opens the temporary file again by name.
      stream->Finish();
    }
    if (staged != nullptr) {
      // `temp` is filled in only after staging succeeds. If staging throws, Persist sees an empty
      // name and leaves the file alone, and the guard here deletes it.
      staged->flushed = CubeFileReplace::StageTempFile(target);
      staged->temp = target;
    } else {
      CubeFileReplace::CommitTempFile(target, path);
    }
    // From here the file is either in place under `path` or the caller's to rename or delete.
    removeTarget.Dismiss();
    CubeInstLog::Trace("Cube Manager: finish persisting %1", path);
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    // The error names the cube file's own path, not the temporary name that was being written.
    return CubeFileSupport::RaiseWriteException(path, failure);
  } catch (...) {
    return ComEntryFailed("CLYRCubeInst::WriteCubeFile", std::current_exception());
  }
}
