// The path-to-path functions of stream_encryption.h, on the platform's file
// calls.
#include <algorithm>

#include "platform/encryption/aes_container.h"
#include "platform/encryption/encryption_status.h"
#include "platform/encryption/native_file.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/serialization/stored_stream.h"
#include "platform/serialization/stream_factory.h"
#include "platform/base/message.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_api.h"

namespace ZrCOMShared {

using encryption_detail::Fail;
using encryption_detail::Guarded;
using ZrEncryptor::NativeFile;
namespace box = ZrEncryptor::container;

namespace {

// Both the working buffer of DecryptFileStream and the amount it asks of the memory contract, so
// the two stay equal when this changes.
constexpr size_t kPiece = 1024 * 1024;

// Runs ahead of Guarded in each of the three functions, because KeyAccess::Of dereferences the key
// manager. S_OK means both arguments are usable.
HRESULT CheckArguments(const char16_t* operation, KeyManager::KeyManager* keyManager, int32_t keyKind,
                       ZrBase::Message* error) {
  if (keyManager == nullptr) return Fail(error, E_POINTER, u"%1: no key manager.", operation);
  if (keyKind != 0) return Fail(error, E_INVALIDARG, u"%1: key kind %2 is not known.", operation, keyKind);
  return S_OK;
}

// Ends a container: its tag, then the file cut to its length.
void FinishTarget(box::Sealer& sealer, NativeFile& target) {
  uint8_t tag[ZrEncryptor::kGcmTagSize];
  // The tag covers what went through Update, so this comes after the last piece and the tag lands
  // directly behind the content.
  sealer.Finish(tag);
  target.Write(tag, sizeof tag);
  // Opening for writing keeps an existing file's bytes. If 500 bytes were there and the new
  // container takes 300, this drops the last 200, which would otherwise follow the tag.
  target.CutHere();
}

// A name beside `target` for the new content until it is complete.
std::u16string TemporaryBeside(const std::u16string& target) {
  uint8_t random[8];
  if (!ZrEncryptor::RandomBytes(random, sizeof random)) {
    // Thrown rather than returned, since the caller runs inside Guarded, which turns it into this
    // status.
    throw ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(kEncryptionCipherFailed),
                                   u"No random bytes for a temporary file name.");
  }
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = target + u".";
  // Two digits per byte, high half first: 0x3F gives "3F". Eight bytes make 16 digits, so the name
  // is the target's plus a dot, the digits and ".tmp", in the same directory.
  for (uint8_t byte : random) {
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 0xF]);
  }
  return name + u".tmp";
}

}  // namespace

// Loads the whole content into memory, encrypts it chunk by chunk into a temporary file, then
// renames that over the target. Memory use therefore grows with the source, unlike in
// DecryptFileStream.
HRESULT EncryptFileStream(KeyManager::KeyManager* keyManager, int32_t keyKind, const std::u16string& plainPath,
                          const std::u16string& targetPath, ZrBase::Message* error) {
  if (const HRESULT hr = CheckArguments(u"EncryptFileStream", keyManager, keyKind, error); FAILED(hr)) return hr;
  return Guarded(u"EncryptFileStream", error, [&]() -> HRESULT {
    // Opening the source as a stream checks it whole (and opens a sealed
    // temporary file) before anything is written.
    ZrSerialization::BinaryCollection content;
    {
      // The inner block closes the source before any writing or renaming starts; only the content
      // taken from it lives on.
      NativeFile source(plainPath, NativeFile::Mode::kRead);
      content = ZrSerialization::OpenStoredStream(source.ReadAll(), plainPath)->TakeContentCollection();
    }
    // The new content replaces the target only once it is whole on disk, so
    // a failure leaves the old target as it was.
    box::Sealer sealer(KeyManager::KeyAccess::Of(*keyManager), box::kKeyManagerMagic, 0);
    const std::u16string temporary = TemporaryBeside(targetPath);
    try {
      NativeFile target(temporary, NativeFile::Mode::kWrite);
      target.Write(sealer.Prefix(), box::kPrefixSize);
      for (auto& chunk : content) {
        // Encrypts in place, which the cipher allows. The chunks belong to this call and are plain
        // text no longer once written.
        sealer.Update(chunk.GetData(), chunk.GetData(), chunk.GetSize());
        target.Write(chunk.GetData(), chunk.GetSize());
      }
      FinishTarget(sealer, target);
      // On disk before the rename: a crash must not leave the target named
      // over bytes that never reached the disk.
      target.Sync();
      // Closed by hand because the destructor ignores a failed close; here it throws and the
      // rename is not reached. It also means no handle of ours is open on the file being renamed.
      target.Close();
      if (!ZrWin32::MoveFileExW(temporary, targetPath,
                                ZrWin32::MOVEFILE_REPLACE_EXISTING | ZrWin32::MOVEFILE_WRITE_THROUGH)) {
        // Saved at once, before building the message can make calls that change the thread's last
        // error.
        const uint32_t code = ZrBase::GetLastError();
        ZrBase::MessageException failure(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(HRESULT_FROM_WIN32(code)),
                                         u"The encrypted file cannot be moved to '%1': %2");
        failure << targetPath << ZrBase::GetSystemErrorDescription(code);
        throw failure;
      }
    } catch (...) {
      // By now `target` has been destroyed and its handle closed. The result of the delete is
      // ignored so that the first failure is the one reported.
      ZrWin32::DeleteFileW(temporary);
      throw;
    }
    return S_OK;
  });
}

HRESULT CreateEncryptedFileWriteStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                                       ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                       std::unique_ptr<ZrSerialization::WriteBlockStream>* out,
                                       ZrBase::Message* error) {
  if (out == nullptr) return Fail(error, E_POINTER, u"CreateEncryptedFileWriteStream: no place for the stream.");
  // Cleared before the remaining checks, so a stream left in `out` by an earlier call cannot be
  // taken for the result of a failed one.
  out->reset();
  if (file.Get() == nullptr) return Fail(error, E_POINTER, u"CreateEncryptedFileWriteStream: no file.");
  if (const HRESULT hr = CheckArguments(u"CreateEncryptedFileWriteStream", keyManager, keyKind, error); FAILED(hr)) {
    return hr;
  }
  return Guarded(u"CreateEncryptedFileWriteStream", error, [&]() -> HRESULT {
    *out = ZrSerialization::CreateContainerWriteBlockStream(std::move(file), KeyManager::KeyAccess::Of(*keyManager),
                                                            box::kKeyManagerMagic);
    return S_OK;
  });
}

// Streams the file through one fixed buffer, so memory use does not depend on its size. The tag
// stands at the end, so authenticity is known only after everything has been written to the
// temporary file.
HRESULT DecryptFileStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                          std::shared_ptr<ZrBase::MemoryContract> contract, const std::u16string& path,
                          const std::u16string& temporaryPath, ZrBase::Message* error) {
  if (const HRESULT hr = CheckArguments(u"DecryptFileStream", keyManager, keyKind, error); FAILED(hr)) return hr;
  return Guarded(u"DecryptFileStream", error, [&]() -> HRESULT {
    // Asked for before a file is opened or the buffer allocated, and kept in scope until the work
    // is done.
    ZrBase::MemoryRequest request(contract, kPiece);
    if (!request.Granted()) {
      return Fail(error, E_OUTOFMEMORY, u"DecryptFileStream: the memory contract '%1' refused %2 bytes.",
                  contract->GetName(), uint64_t{kPiece});
    }
    NativeFile source(path, NativeFile::Mode::kRead);
    const uint64_t size = source.Size();
    uint8_t prefix[box::kPrefixSize] = {};
    // A shorter file is not read at all: Read would throw an end-of-file error, whereas the check
    // below reports it as not being a container.
    if (size >= box::kOverhead) source.Read(prefix, sizeof prefix);
    if (!KeyManager::IsAESEncrypted(prefix, static_cast<size_t>(std::min<uint64_t>(size, box::kOverhead)))) {
      return Fail(error, kEncryptionNotAContainer,
                  u"DecryptFileStream: '%1' is not an encrypted stream, or is cut short.", path);
    }
    // Kept apart from the check above so that a container of another version gets its own status.
    // It precedes the Opener, which takes its start from this prefix.
    if (!box::Opener::IsKnownHeader(prefix)) {
      return Fail(error, kEncryptionUnknownContainer, u"DecryptFileStream: '%1' has an unknown version.", path);
    }
    // Each piece is decrypted and at once sealed again with the process's
    // key, so the temporary file never holds the content in plain form.
    box::Opener opener(KeyManager::KeyAccess::Of(*keyManager), prefix);
    box::Sealer sealer(box::ProcessSealKey(), box::kSealedMagic, 0);
    NativeFile target(temporaryPath, NativeFile::Mode::kWrite);
    target.Write(sealer.Prefix(), box::kPrefixSize);
    auto piece = ZrDataType::Binary::Uninitialized(kPiece);
    // What lies between prefix and tag. With 2.5 MiB of content the pieces are 1, 1 and 0.5 MiB;
    // with none, the loop is skipped and the tag is read next.
    for (uint64_t left = size - box::kOverhead; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      source.Read(piece.GetData(), n);
      opener.Update(piece.GetData(), piece.GetData(), n);
      sealer.Update(piece.GetData(), piece.GetData(), n);
      target.Write(piece.GetData(), n);
      left -= n;
    }
    uint8_t tag[ZrEncryptor::kGcmTagSize];
    source.Read(tag, sizeof tag);
    if (!opener.Finish(tag)) {
      // The sealed pieces already written come from unproven content, so they are discarded, and
      // the file gets no tag of its own.
      target.Empty();
      return Fail(error, kEncryptionAuthenticationFailed,
                  u"DecryptFileStream: '%1' fails authentication: the key is wrong or the file is damaged.", path);
    }
    FinishTarget(sealer, target);
    target.Close();
    return S_OK;
  });
}

}  // namespace ZrCOMShared
