/*
 * Opens, tracks and closes the object files of a cube, and swaps or deletes their folders. An open
 * takes a read hold on the gate, then the store's lock, checks the token and the open set, opens
 * the file and records an entry keyed by the stream it hands out. Closing finds that entry by its
 * key, finishes the file and drops the read hold. Publishing and deletion raise the closed flag,
 * wait for the gate's write hold and only then change the folders.
 */
#include "CubeServer/cube/cube_object_store.h"

#include <new>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/write_block_stream.h"
#include "platform/synch/lock_category.h"

using Guard = ZrSynch::CriticalSection::SmartLock;

// Members are destroyed in reverse order, so an entry dropped after a failed open loses its
// adapters first, then the streams they were attached to, and the gate's read hold last.
struct CubeObjectStore::OpenObjectEntry {
  explicit OpenObjectEntry(ZrSynch::RWLock& gate) : readLock(gate) {}

  GUID objectId{};
  bool publishing = false;
  LONG storedVersion = -1;
  ZrSynch::RWLock::ReadSmartLock readLock;
  std::unique_ptr<ZrSerialization::WriteBlockStream> writeStream;
  std::unique_ptr<ZrSerialization::ReadBlockStream> readStream;
  ZrCOM::ComPtr<ICLYRWriteBlockStream> writer;
  ZrCOM::ComPtr<ICLYRReadBlockStream> reader;

  // An opened entry has either a writer or a reader. The IUnknown pointer formed here is both what
  // the caller gets and the key in entries_.
  IUnknown* Stream() const {
    return writer ? static_cast<IUnknown*>(writer.Get()) : static_cast<IUnknown*>(reader.Get());
  }
};

CubeObjectStore::CubeObjectStore(CubeObjectStoreOwner& owner)
    : owner_(owner),
      lock_(ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kObjectStoreLock)),
      gate_(ZrSynch::CreateRWLock(ZrSynch::LockCategory::kObjectStoreGate)) {}

CubeObjectStore::~CubeObjectStore() {
  // No one else reaches a store being destroyed, so its lock is not taken
  // (the owner may go while its caller holds the persist lock).
  for (auto& [key, entry] : entries_) CloseEntry(*entry);
  entries_.clear();
  openCurrent_.clear();
  openPublishing_.clear();
}

size_t CubeObjectStore::OpenCount() {
  Guard guard(*lock_);
  return entries_.size();
}

HRESULT CubeObjectStore::OpenObject(ICLYRReportInstance* token, const GUID& objectId, bool publishing, bool write,
                                    LONG version, LONG* storedVersion, IUnknown** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  if (IsClosed()) return S_FALSE;
  EntryPtr entry;
  try {
    // Waits while publishing or deletion holds the gate.
    entry = std::make_unique<OpenObjectEntry>(*gate_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Tested again because the store may have been closed between the first test and the moment the
  // gate let this thread in.
  if (IsClosed()) return S_FALSE;
  entry->objectId = objectId;
  entry->publishing = publishing;

  Guard guard(*lock_);
  const bool isLoaded = token == owner_.GetLoadedReportInstanceRaw();
  // The loaded report instance may open only current objects, and any other token only publishing
  // ones. The loaded token with publishing true gives true == true and is refused; another token
  // with publishing false gives false == false and is refused too.
  if (publishing == isLoaded) return S_FALSE;
  std::set<GUID, GuidLessC>& open = publishing ? openPublishing_ : openCurrent_;
  if (open.count(objectId) != 0) return S_FALSE;

  std::u16string cubeFolder;
  GUID cubeId{};
  owner_.GetObjectLocation(cubeFolder, cubeId);
  const std::u16string folder = GetCubeObjectFolder(cubeFolder, cubeId, publishing);
  if (EnsureCubeBackupDirectory(folder) != S_OK) return S_FALSE;
  // Nothing is registered yet, so returning here just destroys the entry, which also gives back
  // its read hold.
  if (const HRESULT hr = OpenFile(*entry, folder, write, version, storedVersion); hr != S_OK) return hr;

  try {
    open.insert(objectId);
    IUnknown* const handedOut = entry->Stream();
    // The pointer was read beforehand because the move empties entry. If the map cannot grow, the
    // handler takes the id out of the open set again, so the object can be opened later.
    entries_[handedOut] = std::move(entry);
    *stream = handedOut;
  } catch (const std::bad_alloc&) {
    open.erase(objectId);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CubeObjectStore::OpenFile(OpenObjectEntry& entry, const std::u16string& folder, bool write, LONG version,
                                  LONG* storedVersion) {
  const std::u16string path = GetCubeObjectFileName(folder, entry.objectId);
  try {
    if (write) {
      entry.writeStream = ZrSerialization::CreateSafeWriteBlockStream(
          ZrFileSystem::CreateWriteableFile(path, ZrFileSystem::kCloseKeeps), ZrSerialization::kStreamFormat);
      entry.writeStream->WriteInt32(version);
      if (FAILED(ZrCOMSerialization::CreateWriteBlockStreamInstance(entry.writer.Receive())) || !entry.writer) {
        return E_OUTOFMEMORY;
      }
      entry.writer->Attach(entry.writeStream.get());
      return S_OK;
    }
    entry.readStream = ZrSerialization::GetReadBlockStreamFromFile(ZrFileSystem::CreateReadableFile(path));
    const LONG stored = entry.readStream->ReadInt32();
    // With version 5, a stored 6 is refused and a stored 4 is accepted. The test precedes the
    // assignments, so a refusal leaves the caller's storedVersion untouched.
    if (stored > version) return CubeFileResult::kWrongVersion;
    entry.storedVersion = stored;
    if (storedVersion != nullptr) *storedVersion = stored;
    if (FAILED(ZrCOMSerialization::CreateReadBlockStreamInstance(entry.reader.Receive())) || !entry.reader) {
      return E_OUTOFMEMORY;
    }
    entry.reader->Attach(entry.readStream.get());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CubeObjectStore::CloseEntry(OpenObjectEntry& entry) {
  HRESULT hr = S_OK;
  // The adapters forget the streams first, so a caller that kept a
  // reference to one never reaches a stream that is gone.
  if (entry.reader) {
    ZrSerialization::ReadBlockStream* back = nullptr;
    entry.reader->Detach(&back);
    entry.reader.Reset();
  }
  if (entry.writer) {
    ZrSerialization::WriteBlockStream* back = nullptr;
    entry.writer->Detach(&back);
    entry.writer.Reset();
  }
  entry.readStream.reset();
  try {
    // Finishing the write stream ends the object file at its length.
    if (entry.writeStream) entry.writeStream->Finish();
  } catch (...) {
    // The failure is remembered and not returned at once, so the stream and the read hold are
    // still released below.
    hr = E_FAIL;
  }
  entry.writeStream.reset();
  // Released last, so a waiting publish or delete cannot touch the folder before this file is
  // finished and its streams are gone.
  entry.readLock.Release();
  return hr;
}

HRESULT CubeObjectStore::CloseObject(IUnknown* stream) {
  Guard guard(*lock_);
  const auto found = entries_.find(stream);
  if (stream == nullptr || found == entries_.end()) return S_FALSE;
  // The entry leaves the map and the open set first, but the lock stays held through CloseEntry,
  // so the same object cannot be reopened before its file is finished.
  EntryPtr entry = std::move(found->second);
  entries_.erase(found);
  (entry->publishing ? openPublishing_ : openCurrent_).erase(entry->objectId);
  return CloseEntry(*entry);
}

template <class Change>
HRESULT CubeObjectStore::WithStoreClosed(Change change) {
  // Raised before waiting for the gate, so new opens turn away while the streams already open are
  // being closed.
  closed_.store(true, std::memory_order_release);
  ZrSynch::RWLock::WriteSmartLock writing(*gate_);
  HRESULT hr = E_FAIL;
  try {
    std::u16string cubeFolder;
    GUID cubeId{};
    owner_.GetObjectLocation(cubeFolder, cubeId);
    hr = change(cubeFolder, cubeId);
  } catch (...) {
    // Exceptions become E_FAIL here, so the flag is lowered again after a failed change as well.
    hr = E_FAIL;
  }
  // Lowered while the write hold is still in place: an open that was waiting at the gate then
  // passes its second IsClosed test and goes ahead on the changed folders.
  closed_.store(false, std::memory_order_release);
  return hr;
}

HRESULT CubeObjectStore::DeleteObjects() {
  return WithStoreClosed(
      [](const std::u16string& folder, const GUID& cubeId) { return DeleteCubeObjectDirectories(folder, cubeId); });
}

HRESULT CubeObjectStore::PublishObjects() {
  return WithStoreClosed([](const std::u16string& folder, const GUID& cubeId) -> HRESULT {
    const std::u16string current = GetCubeObjectFolder(folder, cubeId, false);
    const std::u16string publishing = GetCubeObjectFolder(folder, cubeId, true);
    // The current folder has to be gone before the other can take its name; if it cannot be
    // deleted, the publishing folder is not touched.
    if (ZrFileSystem::IsDirectory(current) && !ZrFileSystem::DeleteDirectoryTree(current, nullptr)) return E_FAIL;
    if (ZrFileSystem::IsDirectory(publishing)) ZrFileSystem::MoveFile(publishing, current);
    return S_OK;
  });
}

std::u16string GetCubeObjectFolder(const std::u16string& cubeFolder, const GUID& cubeId, bool publishing) {
  std::u16string name = ZrBase::Guid2String(cubeId) + u"_objects";
  // The suffix is the only difference, so both folders sit side by side in the cube folder and
  // publishing comes down to a rename.
  if (publishing) name += u"_publishing";
  return ZrFileSystem::CombinePath(cubeFolder, name);
}

std::u16string GetCubeObjectFileName(const std::u16string& objectFolder, const GUID& objectId) {
  return ZrFileSystem::CombinePath(objectFolder, ZrBase::Guid2String(objectId) + u".obj");
}

HRESULT DeleteCubeObjectDirectories(const std::u16string& cubeFolder, const GUID& cubeId) {
  bool failed = false;
  // Both calls share the failed flag. A folder that does not exist counts as removed, and an
  // exception counts as a failure.
  auto remove = [&failed](const std::u16string& folder) {
    try {
      if (ZrFileSystem::IsDirectory(folder) && !ZrFileSystem::DeleteDirectoryTree(folder, nullptr)) failed = true;
    } catch (...) {
      failed = true;
    }
  };
  remove(GetCubeObjectFolder(cubeFolder, cubeId, false));
  if (!failed) remove(GetCubeObjectFolder(cubeFolder, cubeId, true));
  return failed ? E_FAIL : S_OK;
}
