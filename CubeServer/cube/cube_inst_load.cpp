// Loading a cube into memory, unloading it, and reading its cube info.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/cube_manager_services.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/base/computer_name.h"
#include "platform/perfmon/performance_monitor.h"
#include "platform/synch/mutex.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

// The loads that own a cube's loading bit (the one that found it clear and
// set it), so that a second full load can wait for the running one instead
// of reading the file again and finishing first with nothing installed. One
// table for the process: duplicate loads are rare and end with the load
// they wait for. Its mutex is a leaf: nothing is locked under it.
class RunningLoads {
 public:
  static RunningLoads& Instance() {
    static RunningLoads running;
    return running;
  }

  // The calling thread now runs the load of `cube`.
  void Enter(const CLYRCubeInst* cube) {
    std::lock_guard<ZrSynch::Mutex> hold(mutex_);
    entries_[cube].owners.push_back(std::this_thread::get_id());
  }
  // The calling thread's load of `cube` ended (its loading bit is cleared);
  // wakes the loads that wait for it.
  void Leave(const CLYRCubeInst* cube) {
    {
      std::lock_guard<ZrSynch::Mutex> hold(mutex_);
      const auto found = entries_.find(cube);
      if (found == entries_.end()) return;
      Entry& entry = found->second;
      const auto self = std::find(entry.owners.begin(), entry.owners.end(), std::this_thread::get_id());
      if (self != entry.owners.end()) entry.owners.erase(self);
      ++entry.ended;
      if (entry.owners.empty()) entries_.erase(found);
    }
    ended_.notify_all();
  }
  // True, with a ticket for WaitPast, when a load of `cube` runs on another
  // thread. False when none runs (the bit was not set by a load of this
  // process) or the one that runs is the calling thread's own.
  bool Ticket(const CLYRCubeInst* cube, uint64_t* ticket) {
    std::lock_guard<ZrSynch::Mutex> hold(mutex_);
    const auto found = entries_.find(cube);
    if (found == entries_.end()) return false;
    const Entry& entry = found->second;
    if (std::find(entry.owners.begin(), entry.owners.end(), std::this_thread::get_id()) != entry.owners.end()) {
      return false;
    }
    *ticket = entry.ended;
    return true;
  }
  // Waits until a load of `cube` has ended since the ticket was taken.
  void WaitPast(const CLYRCubeInst* cube, uint64_t ticket) {
    std::unique_lock<ZrSynch::Mutex> hold(mutex_);
    ended_.wait(hold, [&] {
      const auto found = entries_.find(cube);
      return found == entries_.end() || found->second.ended != ticket;
    });
  }

 private:
  struct Entry {
    std::vector<std::thread::id> owners;
    uint64_t ended = 0;
  };
  ZrSynch::Mutex mutex_{ZrSynch::LockCategory::kLeaf};
  std::condition_variable_any ended_;
  std::map<const CLYRCubeInst*, Entry> entries_;
};

}  // namespace

HRESULT CLYRCubeInst::Unload(LONG* freedKB, LONG keyType, std::string_view key) {
  if (freedKB != nullptr) *freedKB = 0;
  {
    Guard guard(GetObjectLock());
    const uint32_t status = Record().status;
    if ((status & (Status::kBeingPublished | Status::kUnloadingOrPersisting)) != 0) return S_OK;
    if (!foreign_ && (status & Status::kCleanMask) != Status::kFilesWritten) {
      Record().status |= Status::kUnloadingOrPersisting;
      guard.Release();
      auto unmark = MakeObjGuard(this, &CLYRCubeInst::ChangeStatus, uint32_t{0}, Status::kUnloadingOrPersisting);
      // What cannot be written stays in memory.
      if (const HRESULT hr = Persist(keyType, key, nullptr, nullptr); hr != S_OK) return hr;
    }
  }
  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  if (loaded_.Get() != nullptr) loaded_.Set(nullptr, this);
  if ((r.status & Status::kLoaded) != 0) {
    r.status &= ~Status::kLoaded;
    if (freedKB != nullptr) *freedKB = r.sizeKB;
    ZrPerfMon::PerformanceMonitor& counters = ZrPerfMon::GetPerformanceMonitor();
    counters.Update(ZrPerfMon::kCubesInMemory, -1);
    if (r.persistedSizeKB != r.sizeKB) {
      counters.Update(ZrPerfMon::kCubeSizeKB, static_cast<int64_t>(r.persistedSizeKB) - r.sizeKB);
    }
    CubeInstLog::Trace("Cube unload. Cube Name %1, CustInstId %2.", r.name, r.cubeInstanceId);
  }
  r.sizeKB = r.persistedSizeKB;
  return S_OK;
}

HRESULT CLYRCubeInst::Load(ICLYRObjectSource* objectSource, LONG flags, ICLYRReportInstance** reportInstance,
                           ICLYRCubeManagerServices* manager, bool allowSwap) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  if (objectSource == nullptr) return E_INVALIDARG;
  const bool partial = (flags & CubeLoadFlag::kPartial) != 0;
  RunningLoads& running = RunningLoads::Instance();

  bool full = false;
  bool owner = false;
  std::u16string path;
  for (;;) {
    if (reportInstance != nullptr && GetReportInstance(reportInstance) == S_OK) return S_FALSE;
    if (reportInstance != nullptr) *reportInstance = nullptr;
    uint64_t ticket = 0;
    {
      Guard guard(GetObjectLock());
      const bool loading = (Record().status & Status::kLoading) != 0;
      if (partial && loading) return S_FALSE;
      path = Record().cubeFilePath;
      if (!loading || !running.Ticket(this, &ticket)) {
        full = !loading && !partial;
        owner = !loading;
        Record().status |= Status::kLoading;
        if (owner) running.Enter(this);
        break;
      }
    }
    // Another thread loads this cube: wait for it and hand out what it
    // installed, instead of reading the file again and finishing first with
    // nothing installed. When that load failed, this one loads itself.
    CubeInstLog::Trace("Skip memory usage check. Loading of cube %1 is duplicated.", path);
    running.WaitPast(this, ticket);
    Guard guard(GetObjectLock());
    if (reportInstance == nullptr && (Record().status & Status::kLoaded) != 0) return S_FALSE;
  }
  auto unmark = MakeScopeGuard([this, owner, &running] {
    ChangeStatus(0, Status::kLoading);
    if (owner) running.Leave(this);
  });

  if (!ZrFileSystem::IsFile(path)) {
    CubeInstLog::Raise(KPL_CUBE_FILE, std::u16string_view(path));
    return CubeFileResult::kUnreadable;
  }
  // The reservation belongs to this call until the cube is marked loaded;
  // every other way out gives it back, exactly once.
  bool reserved = false;
  auto giveBack = MakeScopeGuard([&] {
    if (reserved) manager->ReleaseMemUsage(this);
  });
  if (!full && !partial) {
    CubeInstLog::Trace("Skip memory usage check. Loading of cube %1 is duplicated.", path);
  } else if (full && manager != nullptr) {
    if (const HRESULT hr = manager->ReserveMemUsage(this, allowSwap); hr != S_OK) return hr;
    reserved = true;
    CubeInstLog::Trace("Memory usage is reserved for loading cube %1", path);
  }
  CubeInstLog::Trace("Loading cube instance %1, full load = %2", path, partial ? "No" : "Yes");
  if (manager != nullptr) manager->hInitServerCollationLocale();

  ZrCOM::ComPtr<ICLYRReportInstance> loadedNow;
  const HRESULT loadResult = LoadCubeFile(objectSource, flags, path, loadedNow.Receive(), true);
  if (FAILED(loadResult)) return loadResult;
  if (loadResult == S_FALSE) {
    // The cube was loaded already: the report instance came out counted.
    if (reportInstance != nullptr) {
      *reportInstance = loadedNow.Detach();
    } else if (loadedNow) {
      loadedNow->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
    }
    return S_FALSE;
  }
  if (partial) {
    if (reportInstance != nullptr) *reportInstance = loadedNow.Detach();
    return S_OK;
  }

  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  // A cube deleted while its file was read keeps nothing: the data would stay
  // charged to the memory account with no pool entry to page it out.
  if (deleted_) {
    CubeInstLog::Trace("Cube %1 was deleted while it loaded; its data are dropped.", r.cubeInstanceId);
    return CubeFileResult::kUnreadable;
  }
  // Only the load that reserved memory installs its data, so the cube is
  // counted once; a duplicate load hands out what the first one installed.
  if ((r.status & Status::kLoaded) != 0 || !full) {
    if (reportInstance != nullptr && (r.status & Status::kLoaded) != 0) HandOutLoaded(reportInstance);
    return S_FALSE;
  }
  loaded_.Set(loadedNow.Get(), this);
  r.status |= Status::kLoaded;
  reserved = false;
  r.hitCount = 0;
  ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubesInMemory, 1);
  CubeInstLog::Trace("Cube Instance loaded. Cube Name %1, CubeInstId %2.", r.name, r.cubeInstanceId);
  if (reportInstance != nullptr) HandOutLoaded(reportInstance);
  return S_OK;
}

HRESULT CLYRCubeInst::LoadCubeInfo(const std::u16string& folder) {
  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  if ((r.status & Status::kInfoCleanMask) == Status::kLoaded) {
    CubeInstLog::Trace("CLYRCubeInstance::LoadCubeInfo exit. Cube status: %1.", r.status);
    return S_OK;
  }
  const GUID expectedId = r.cubeInstanceId;
  const std::u16string path = GetCubeInfoFileName(folder, expectedId);
  CubeInstLog::Trace("Loading cube info %1.", path);
  if (!ZrFileSystem::IsFile(path)) {
    CubeInstLog::Raise(KPL_CUBE_FILE, std::u16string_view(path));
    return CubeFileResult::kUnreadable;
  }
  const CubeInfoRecord before = r;
  if (const HRESULT hr = ReadCubeInfoFile(path, false); FAILED(hr)) return hr;
  if (Record().cubeInstanceId != expectedId) {
    // A file under another cube's name is damage: it is not used.
    Record() = before;
    CubeInstLog::Trace("The cube info file %1 holds another cube's record.", path);
    return CubeFileResult::kDamaged;
  }
  CubeInfoRecord& now = Record();
  cubeFolder_ = folder;
  now.cubeFilePath = GetCubeFileName(folder, expectedId);
  RefreshObjectLocation();
  if (foreign_) {
    now.status |= Status::kForeign;
  } else if (const std::u16string server = ZrBase::GetComputerName(); server != now.serverName) {
    now.serverName = server;
    now.status |= Status::kInfoFileDirty;
  }
  CubeInstLog::Trace("Cube Info loaded. Cube Name %1, CustInstId %2.", now.name, now.cubeInstanceId);
  return S_OK;
}
