// CubeObjectStore: the object files of one cube. Report instances store
// serialised objects with the cube, one file per object ("<object GUID>.obj",
// a block stream whose first item is the object's version), in the cube's
// current object folder "<cube GUID>_objects" or, while a job publishes a new
// version, in "<cube GUID>_objects_publishing". Publishing makes the
// publishing folder the current one.
//
// Locks: every open stream keeps a read hold on the store's gate (571) until
// it is closed, on whatever thread that happens, so publishing and deletion
// (write holds, taken under the instance's object lock) wait for open streams
// to be closed while the closed flag turns new opens away. The store's own
// lock (572) guards the open sets and the entries and is taken under the gate
// only. Object files carry no whole-file locks; one object is open at most
// once per folder within the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "CubeServer/include/guid_functions.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/synch/critical_section.h"
#include "platform/synch/rw_lock.h"

struct ICLYRReportInstance;

// What the store reads of its cube. Neither call may take the cube's object
// lock (the store calls them under its own lock).
class CubeObjectStoreOwner {
 public:
  virtual void GetObjectLocation(std::u16string& folder, GUID& cubeId) = 0;
  virtual ICLYRReportInstance* GetLoadedReportInstanceRaw() = 0;

 protected:
  ~CubeObjectStoreOwner() = default;
};

class CubeObjectStore {
 public:
  explicit CubeObjectStore(CubeObjectStoreOwner& owner);
  // Closes every open entry (streams released, read holds dropped).
  ~CubeObjectStore();
  CubeObjectStore(const CubeObjectStore&) = delete;
  CubeObjectStore& operator=(const CubeObjectStore&) = delete;

  // Opens an object of the current or the publishing folder. Writing stores
  // `version` as the file's first item; reading refuses a stored version
  // above `version` with 0x800645DF and gives the stored one in
  // `storedVersion`. `stream` gets an ICLYRWriteBlockStream or an
  // ICLYRReadBlockStream (not counted: the entry holds it until CloseObject).
  // Results as ICLYRCubeInst's open slots.
  HRESULT OpenObject(ICLYRReportInstance* token, const GUID& objectId, bool publishing, bool write, LONG version,
                     LONG* storedVersion, IUnknown** stream);
  // S_OK, S_FALSE for a stream the store did not hand out, E_FAIL when
  // finishing or releasing it failed.
  HRESULT CloseObject(IUnknown* stream);

  // Deletes both object folders once every open stream is closed; 0 or E_FAIL.
  HRESULT DeleteObjects();
  // The publishing folder replaces the current one once every open stream is
  // closed; with no publishing folder the current one is just deleted. 0 or
  // E_FAIL (a failed publish leaves the publishing folder for the next try).
  HRESULT PublishObjects();
  // Every open answers S_FALSE until DeleteObjects or PublishObjects ends.
  void CloseStore() { closed_.store(true, std::memory_order_release); }
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }
  // Streams open right now.
  size_t OpenCount();

 private:
  struct OpenObjectEntry;
  using EntryPtr = std::unique_ptr<OpenObjectEntry>;

  // Runs `change` on the folders under the gate's write hold with the store
  // closed, and opens the store again whatever it was before.
  template <class Change>
  HRESULT WithStoreClosed(Change change);
  HRESULT OpenFile(OpenObjectEntry& entry, const std::u16string& folder, bool write, LONG version, LONG* storedVersion);
  static HRESULT CloseEntry(OpenObjectEntry& entry);

  CubeObjectStoreOwner& owner_;
  std::unique_ptr<ZrSynch::CriticalSection> lock_;  // 572
  std::unique_ptr<ZrSynch::RWLock> gate_;           // 571
  std::atomic<bool> closed_{false};
  std::set<GUID, GuidLessC> openCurrent_;           // guarded by lock_
  std::set<GUID, GuidLessC> openPublishing_;        // guarded by lock_
  std::map<const void*, EntryPtr> entries_;         // guarded by lock_; keyed by the stream handed out
};

// The cube's current ("_objects") or publishing ("_objects_publishing")
// object folder.
std::u16string GetCubeObjectFolder(const std::u16string& cubeFolder, const GUID& cubeId, bool publishing);
// The file of one object in an object folder.
std::u16string GetCubeObjectFileName(const std::u16string& objectFolder, const GUID& objectId);
// Deletes both object folders of a cube, without a store. When the current
// folder cannot be deleted the publishing one is left too. 0 or E_FAIL.
HRESULT DeleteCubeObjectDirectories(const std::u16string& cubeFolder, const GUID& cubeId);
