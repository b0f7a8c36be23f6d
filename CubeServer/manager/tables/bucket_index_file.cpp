#include "CubeServer/manager/tables/bucket_index_file.h"

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/filesystem/unique_name.h"
#include "platform/contract/memory_contract.h"
#include "platform/encryption/encryption_version.h"
#include "platform/encryption/key_manager.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/serialization/stream_factory.h"

namespace BucketIndexFile {

namespace {

constexpr int32_t kWholeStreamKeyKind = 0;

std::shared_ptr<ZrBase::MemoryContract> NewContract() {
  return ZrContractMgr::ContractManagerInstance().CreateContract(kContractName);
}

}  // namespace

std::u16string FileName(std::u16string_view prefix, uint32_t number) {
  std::u16string name(prefix);
  const std::string digits = std::to_string(number);
  name.append(digits.begin(), digits.end());
  return name + u".idx";
}

std::unique_ptr<ZrSerialization::WriteBlockStream> CreateWriter(int32_t keyType, const char* key) {
  if (keyType == ZrEncryptor::kEncryptionPlain || keyType == ZrEncryptor::kEncryptionKeyManager) {
    return ZrSerialization::CreateSafeWriteBlockStream(NewContract(), ZrSerialization::kStreamFormat);
  }
  return ZrSerialization::CreatePartialEncryptedSafeWriteBlockStream(
      NewContract(), ZrSerialization::kStreamFormat, static_cast<ZrEncryptor::EncryptionVersion>(keyType),
      key != nullptr ? key : "");
}

HRESULT FinishContent(KeyManager::KeyManager* keyManager, int32_t keyType,
                      std::unique_ptr<ZrSerialization::WriteBlockStream> stream,
                      ZrSerialization::BinaryCollection& content, ZrBase::Message* error) {
  content.clear();
  if (keyType == ZrEncryptor::kEncryptionKeyManager) {
    std::unique_ptr<ZrSerialization::WriteBlockStream> encrypted;
    const HRESULT hr =
        ZrCOMShared::EncryptStream(keyManager, kWholeStreamKeyKind, NewContract(), stream.get(), &encrypted, error);
    if (FAILED(hr)) return hr;
    stream = std::move(encrypted);
  }
  content = stream->TakeContentCollection();
  return S_OK;
}

namespace {

// Writes `content` to `temporary` (emptied first), syncs it and renames it
// over `path`; the temporary file is deleted again when a step fails.
void WriteThrough(const std::u16string& temporary, const std::u16string& path,
                  const ZrSerialization::BinaryCollection& content) {
  try {
    ZrBase::StrongPtr<ZrFileSystem::WriteableFile> fresh =
        ZrFileSystem::CreateWriteableFile(temporary, ZrFileSystem::kCloseDeletes);
    fresh->Truncate();
    for (const ZrDataType::Binary& buffer : content) {
      if (buffer.GetSize() != 0) fresh->Write(buffer.GetData(), buffer.GetSize());
    }
    fresh->Flush();
    fresh->Close();
    ZrFileSystem::MoveFile(temporary, path);
  } catch (...) {
    ZrFileSystem::DeleteFile(temporary, nullptr);
    throw;
  }
}

}  // namespace

WriteOutcome Replace(const std::u16string& path, const ZrSerialization::BinaryCollection& content) {
  // The first version of a file has no old file to lock. It is written under
  // a temporary name of its own, so that writers racing to create it never
  // share one, and renamed into place whole: opening the file to lock it
  // would create it empty, and a crash would leave it so (an empty master
  // file counts as unreadable at every later start, and its table would
  // never be backed up again).
  const std::u16string temporary = path + u".tmp";
  if (!ZrFileSystem::Exists(path)) {
    WriteThrough(path + u"." + ZrFileSystem::NewUniqueName() + u".tmp", path, content);
    // What a crash left under the usual temporary name is of no use now.
    if (ZrFileSystem::IsFile(temporary)) ZrFileSystem::DeleteFile(temporary, nullptr);
    return WriteOutcome::kWritten;
  }
  ZrBase::StrongPtr<ZrFileSystem::WriteableFile> target =
      ZrFileSystem::CreateWriteableFile(path, ZrFileSystem::kCloseKeeps);
  ZrFileSystem::WriteLockGuard lock(target.Get());
  if (!lock.IsLocked()) return WriteOutcome::kNotLocked;
  // A temporary file left by a crash is emptied and reused.
  WriteThrough(temporary, path, content);
  return WriteOutcome::kWritten;
}

ReadOutcome ReadWhole(const std::u16string& path, uint32_t lockTimeoutMs, ZrDataType::Binary& bytes) {
  ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file = ZrFileSystem::CreateReadableFile(path);
  ZrFileSystem::ReadLockGuard lock(file.Get(), lockTimeoutMs);
  if (!lock.IsLocked()) return ReadOutcome::kNotLocked;
  const int64_t size = file->GetSize();
  if (size <= 0) return ReadOutcome::kEmpty;
  {
    ZrBase::MemoryRequest reservation(NewContract(), static_cast<uint64_t>(size));
    if (!reservation.Granted()) return ReadOutcome::kRefused;
    bytes = ZrDataType::Binary(static_cast<size_t>(size));
  }
  file->Read(bytes.GetData(), bytes.GetSize());
  return ReadOutcome::kRead;
}

HRESULT OpenContent(KeyManager::KeyManager* keyManager, ZrDataType::Binary&& bytes,
                    std::unique_ptr<ZrSerialization::ReadBlockStream>& stream, ZrBase::Message* error) {
  if (KeyManager::IsAESEncrypted(bytes)) {
    return ZrCOMShared::DecryptStream(keyManager, kWholeStreamKeyKind, nullptr, std::move(bytes), &stream, error);
  }
  stream = ZrSerialization::ConvertBinary2ReadBlockStream(std::move(bytes));
  return S_OK;
}

}  // namespace BucketIndexFile
