// Reading the cube's files: opening the cube file as a block stream (the
// cube-file reader tries its shared lock once) and reading the cube-info
// file (its reader waits for the shared lock up to "FileLockTimeout").
#include "CubeServer/cube/cube_file_support.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/datatype/binary.h"
#include "platform/encryption/key_manager.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_factory.h"

using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

using CubeFileSupport::FileLockTimeout;
using CubeFileSupport::TakeKeyManager;

// The in-memory bits a file never sets: reading a record keeps them, so a
// loaded cube stays loaded while its info is read again.
constexpr uint32_t kKeptTransient =
    Status::kBeingPublished | Status::kLoaded | Status::kLoading | Status::kUnloadingOrPersisting;

}  // namespace

// The caller picks the error raised for a missed lock. That case and an empty file both return
// before `bytes` is assigned, so the caller's buffer keeps its old content then.
HRESULT CubeFileSupport::ReadWholeFile(const std::u16string& path, HRESULT lockFailure, ZrDataType::Binary& bytes) {
  ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file = ZrFileSystem::CreateReadableFile(path);
  // The lock comes before the size is taken and is held until the method returns, so the size and
  // the bytes are read under one lock. A negative configured time-out counts as 0.
  ZrFileSystem::ReadLockGuard lock(file.Get(), FileLockTimeout());
  if (!lock.IsLocked()) {
    CubeInstLog::Raise(lockFailure, std::u16string_view(path));
    return CubeFileResult::kUnreadable;
  }
  const int64_t size = file->GetSize();
  if (size == 0) return E_UNEXPECTED;
  bytes = ZrDataType::Binary::Uninitialized(static_cast<size_t>(size));
  file->Read(bytes.GetData(), bytes.GetSize());
  return S_OK;
}

// Both paths are required up front, although `tempPath` is used only when the file turns out to be
// encrypted. A plain file is streamed directly. An encrypted one is decrypted into `tempPath` and
// streamed from there, and that copy is left in place on return.
HRESULT CLYRCubeInst::OpenCubeFileForRead(const std::u16string& path, const std::u16string& tempPath, bool* encrypted,
                                          std::unique_ptr<ZrSerialization::ReadBlockStream>* stream) {
  if (path.empty() || tempPath.empty()) return E_INVALIDARG;
  if (stream == nullptr) return E_POINTER;
  // Cleared first, so a failing return further down leaves the caller with a null stream, not an
  // old one.
  stream->reset();
  ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file = ZrFileSystem::CreateReadableFile(path);
  bool isEncrypted = false;
  {
    // The guard works on the raw file pointer, so its block must end before `file` is moved into
    // the stream or reset below.
    ZrFileSystem::ReadLockGuard lock(file.Get());
    if (!lock.IsLocked() || file->GetSize() == 0) return CubeFileResult::kUnreadable;
    isEncrypted = KeyManager::IsAESEncrypted(*file);
  }
  // Set before decryption is tried, so the caller learns that the file is encrypted even when
  // decrypting fails. It is not written when the file is locked or empty.
  if (encrypted != nullptr) *encrypted = isEncrypted;
  if (!isEncrypted) {
    *stream = ZrSerialization::GetReadBlockStreamFromFile(std::move(file));
    return S_OK;
  }
  ZrCOM::ComPtr<KeyManager::KeyManager> keyManager;
  if (const HRESULT hr = TakeKeyManager(keyManager); FAILED(hr)) return hr;
  // The decryption takes the path, not this open file, so the handle is given up first.
  file.Reset();
  if (const HRESULT hr = ZrCOMShared::DecryptFileStream(keyManager.Get(), 0, nullptr, path, tempPath); FAILED(hr)) {
    CubeInstLog::Trace("Fail to decrypt cube file %1. Error: %2", path, ZrLog::Hex(hr));
    return hr;
  }
  *stream = ZrSerialization::GetReadBlockStreamFromFile(ZrFileSystem::CreateReadableFile(tempPath));
  return S_OK;
}

// Holds the object lock from reading the bytes to updating the record. Exceptions do not leave the
// method: they are turned into result codes.
HRESULT CLYRCubeInst::ReadCubeInfoFile(const std::u16string& path, bool headerOnly) {
  try {
    Guard guard(GetObjectLock());
    ZrDataType::Binary bytes;
    if (const HRESULT hr = CubeFileSupport::ReadWholeFile(path, KPL_CUBE_FILE, bytes); hr != S_OK) return hr;

    std::unique_ptr<ZrSerialization::ReadBlockStream> stream;
    // The content itself shows whether it must be decrypted, so no key type is passed in.
    if (KeyManager::IsAESEncrypted(bytes)) {
      ZrCOM::ComPtr<KeyManager::KeyManager> keyManager;
      if (const HRESULT hr = TakeKeyManager(keyManager); FAILED(hr)) return hr;
      if (const HRESULT hr = ZrCOMShared::DecryptStream(keyManager.Get(), 0, nullptr, std::move(bytes), &stream);
          FAILED(hr)) {
        CubeInstLog::Error("Fail to decrypt file %1. Error: %2", path, ZrLog::Hex(hr));
        return hr;
      }
    } else {
      stream = ZrSerialization::ConvertBinary2ReadBlockStream(std::move(bytes));
    }
    if (stream->ReadVersion() != "1.0") {
      CubeInstLog::Raise(KPL_WRONG_VERSION, std::u16string_view(path));
      return CubeFileResult::kWrongVersion;
    }
    // Taken before the record is read, since the status may be replaced by the one from the file,
    // and merged back only on success. For example, a cube with kLoaded set still has it
    // afterwards, whatever the file says.
    const uint32_t kept = Record().status & kKeptTransient;
    if (const HRESULT hr = ReadCubeInfoRecord(*stream, headerOnly); FAILED(hr)) {
      // The record is not what a writer wrote; the cube info stays as it was.
      CubeInstLog::Trace("The cube info record in %1 cannot be read. Error: %2", path, ZrLog::Hex(hr));
      return CubeFileResult::kDamaged;
    }
    Record().status |= kept;
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    // A thrown read error gives the same result code as a lock that was not had; the raised
    // message tells them apart.
    CubeInstLog::Raise(KPL_CUBEFILE_READ, std::u16string_view(path), failure.GetFullText());
    return CubeFileResult::kUnreadable;
  } catch (...) {
    return ComEntryFailed("CLYRCubeInst::ReadCubeInfoFile", std::current_exception());
  }
}
