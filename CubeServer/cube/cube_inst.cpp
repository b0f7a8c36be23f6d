/*
 * Holds the parts of a cube instance that tie its record, its two report-instance holders and its
 * object store together. Publishing works on a copy, and ReplaceWith then moves the copy's data
 * into the pooled instance while the old data leave with a temporary instance. The id and folder
 * are kept a second time under a small lock of their own, so they can be read without the object
 * lock; code that changes either one must refresh that second copy.
 */
#include "CubeServer/cube/cube_inst.h"

#include <utility>

#include "CubeServer/cube/cube_inst_persist_lock.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/include/host/report_instance.h"
#include "platform/synch/lock_order.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

// Members are built in declaration order, so objectStore_ is created before locationLock_ exists.
// The store's constructor must therefore not ask its owner for the object location.
CLYRCubeInst::CLYRCubeInst()
    : objectStore_(std::make_unique<CubeObjectStore>(static_cast<CubeObjectStoreOwner&>(*this))),
      locationLock_(ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kLeaf)) {}

CLYRCubeInst::~CLYRCubeInst() {
  // Unlink the report instances before anything goes, so none keeps a
  // pointer to this cube.
  ReleaseReportInstances();
  // Members are destroyed in reverse order, which would remove locationLock_ before the store. The
  // explicit reset ends the store while GetObjectLocation can still be called.
  objectStore_.reset();
}

HRESULT CLYRCubeInst::Create(CComObject<CLYRCubeInst>** created) {
  if (created == nullptr) return E_POINTER;
  const HRESULT hr = CComObject<CLYRCubeInst>::CreateInstance(created);
  // CreateInstance gives an object with a reference count of 0; this adds the one reference the
  // caller owns.
  if (SUCCEEDED(hr)) (*created)->AddRef();
  return hr;
}

// ---- use count ---------------------------------------------------------------

LONG CLYRCubeInst::RefreshUseCount() {
  CubeInfoRecord& r = Record();
  LONG count = 0;
  ICLYRReportInstance* loaded = loaded_.Get();
  // A cube without ready data or without a loaded report instance gets a count of 0, which also
  // replaces an older count in the record.
  if ((r.status & Status::kDataReady) != 0 && loaded != nullptr) {
    if (FAILED(loaded->GetCounter(ReportInstanceValue::kCounterDataUsers, &count))) count = 0;
  }
  r.useCount = count;
  return count;
}

HRESULT CLYRCubeInst::get_UseCount(LONG* count) {
  Guard guard(GetObjectLock());
  const LONG value = RefreshUseCount();
  if (count != nullptr) *count = value;
  return S_OK;
}

HRESULT CLYRCubeInst::Save(ICLYRWriteBlockStream* stream, LONG version) {
  Guard guard(GetObjectLock());
  // Refreshing under the same lock as the save puts the current use count into the record that is
  // written.
  RefreshUseCount();
  return SaveFormatA(stream, version);
}

HRESULT CLYRCubeInst::HandOutLoaded(ICLYRReportInstance** reportInstance) {
  // GetRef supplies the reference that Detach later passes to the caller. When nothing is loaded,
  // the output pointer is not written.
  ZrCOM::ComPtr<ICLYRReportInstance> loaded = loaded_.GetRef();
  if (!loaded) return KPL_CUBEENTRY_NOT_FOUND;
  loaded->AddToCounter(ReportInstanceValue::kCounterDataUsers, 1);
  *reportInstance = loaded.Detach();
  return S_OK;
}

// ---- copies and the swap -------------------------------------------------------

CLYRCubeInst& CLYRCubeInst::CopyFrom(const CLYRCubeInst& other) {
  if (&other == this) return *this;
  CopyCubeInfoFields(other);
  cubeFolder_ = other.cubeFolder_;
  foreign_ = other.foreign_;
  previousJobId_ = other.previousJobId_;
  // The object store looks at the second copy of id and folder, so without this call it would go
  // on using the old location.
  RefreshObjectLocation();
  return *this;
}

void CLYRCubeInst::ReplaceWith(CLYRCubeInst& copy) {
  CComObject<CLYRCubeInst>* created = nullptr;
  ZrCOM::ComPtr<CLYRCubeInst> throwAway;
  // Attach takes over the reference from Create without adding another, so the Reset at the end
  // can destroy the instance.
  if (SUCCEEDED(Create(&created))) throwAway = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
  {
    Guard guard(GetObjectLock());
    if (throwAway) {
      // The old data go with the throw-away: its closed store never touches
      // this cube's object files.
      throwAway->CopyFrom(*this);
      throwAway->GetObjectStore().CloseStore();
      throwAway->loaded_.MoveFrom(loaded_, throwAway.Get());
    } else {
      // Without a throw-away instance the swap still goes ahead, but the old report instance is
      // then let go while the object lock is held.
      loaded_.Set(nullptr, this);
    }
    // Empty the publishing holder before the copy's report instance moves in:
    // the job's report instance is usually that very instance, and emptying
    // the holder afterwards would unlink it from this cube again.
    publishing_.Set(nullptr, this);
    // CopyFrom does not take the object lock of the copy, and ReplaceWith takes just this cube's,
    // so the caller must keep others from changing the copy during the swap.
    CopyFrom(copy);
    loaded_.MoveFrom(copy.loaded_, this);
    CubeInfoRecord& mine = Record();
    const CubeInfoRecord& theirs = copy.Record();
    mine.count1 = theirs.count1;
    mine.count2 = theirs.count2;
    mine.definitionFlag = theirs.definitionFlag;
    mine.ownerId = theirs.ownerId;
    // CopyFrom does not carry this flag over, so it is set separately; deleted_ is not taken from
    // the copy at all.
    noPersist_ = copy.noPersist_;
    // The job staged its objects in this cube's publishing folder; they
    // become current here, once.
    objectStore_->PublishObjects();
  }
  // Releasing the throw-away after the lock releases the old report instance.
  throwAway.Reset();
}

// ---- accessors -------------------------------------------------------------------

void CLYRCubeInst::SetID(const GUID& cubeId) {
  Guard guard(GetObjectLock());
  Record().cubeInstanceId = cubeId;
  RefreshObjectLocation();
}

void CLYRCubeInst::SetName(const std::u16string& name) { SetField(&CubeInfoRecord::name, name); }

bool CLYRCubeInst::IsForeign() {
  Guard guard(GetObjectLock());
  return foreign_;
}

void CLYRCubeInst::SetCubeDirectory(const std::u16string& folder) {
  Guard guard(GetObjectLock());
  cubeFolder_ = folder;
  RefreshObjectLocation();
}

std::u16string CLYRCubeInst::GetCubeDirectory() {
  Guard guard(GetObjectLock());
  return cubeFolder_;
}

uint32_t CLYRCubeInst::GetStatusWord() { return GetField(&CubeInfoRecord::status); }

HRESULT CLYRCubeInst::SetPublishingReportInstance(ICLYRReportInstance* reportInstance) {
  publishing_.Set(reportInstance, this);
  return S_OK;
}

void CLYRCubeInst::ReleaseReportInstances() {
  loaded_.Set(nullptr, this);
  publishing_.Set(nullptr, this);
}

void CLYRCubeInst::SetNoPersist(bool noPersist) {
  Guard guard(GetObjectLock());
  noPersist_ = noPersist;
}

bool CLYRCubeInst::IsNoPersist() {
  Guard guard(GetObjectLock());
  return noPersist_;
}

LONG CLYRCubeInst::GetPreviousJobId() {
  Guard guard(GetObjectLock());
  return previousJobId_;
}

std::shared_ptr<ZrSynch::CriticalSection> CLYRCubeInst::GetPersistLock() {
  GUID cubeId{};
  std::u16string folder;
  // The id is read through the location lock because the persist lock comes before the object lock
  // in the locking order. The folder is fetched along with it and not used.
  GetObjectLocation(folder, cubeId);
  return CubeInstPersistLock::For(cubeId);
}

void CLYRCubeInst::RefreshObjectLocation() {
  // The caller holds the object lock, or otherwise keeps the fields still, since cubeFolder_ and
  // the record are read here. The location lock is taken second and held just for the copying.
  Guard guard(*locationLock_);
  locationFolder_ = cubeFolder_;
  locationId_ = Record().cubeInstanceId;
}

void CLYRCubeInst::GetObjectLocation(std::u16string& folder, GUID& cubeId) {
  // Reading both values under one lock gives a folder and an id that were stored together, never
  // one from before a change and one from after it.
  Guard guard(*locationLock_);
  folder = locationFolder_;
  cubeId = locationId_;
}
