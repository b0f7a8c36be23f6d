/*
 * Builds the state the whole module shares and keeps the cube memory account on it. The
 * constructor creates routers and locks, then reads the settings; after that, charges and refunds
 * move the usage against a fixed limit, and FreeMemoryFromOtherProjects asks registered managers
 * to give memory back. Account figures are 64-bit kilobytes, narrowed to LONG only on the way out.
 * The holder at the end counts its users and so decides when this object is created and destroyed.
 */
#include "CubeServer/component/module_globals.h"

#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "platform/encryption/key_manager.h"
#include "platform/registry/registry.h"
#include "platform/runtime/runtime.h"

namespace {

struct RouterName {
  std::string_view category;
  std::string_view level;
};

// Row i becomes routers_[i], and GetRouter uses the RouterId value as the index, so the rows must
// stay in the order of the enumerators.
constexpr RouterName kRouterNames[ModuleGlobals::kRouterCount] = {
    {"COM", "Error"},         {"Cube Server", "Fatal"},         {"Cube Server", "Error"},
    {"Cube Server", "Info"},  {"Cube Server", "Trace"},         {"Report Server", "Cache Trace"},
    {"Report Server", "Fatal"}, {"Report Server", "Error"},
};

// Saturates, so a 64-bit figure too large for a LONG comes out as the largest LONG instead of a
// wrapped one.
LONG ClampToLong(int64_t value) {
  if (value > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  if (value < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(value);
}

}  // namespace

ModuleGlobals::ModuleGlobals() {
  for (size_t i = 0; i < kRouterCount; ++i) {
    routers_[i] = ZrLog::CreateRouter(kRouterNames[i].category, kRouterNames[i].level, ZrSynch::LockCategory::kLeaf);
  }
  accountLock_ = ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kLeaf);
  keyManagerLock_ = ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kLeaf);
  // Must come after the router loop: a time-out that is too large is logged through
  // CubeServerError().
  ReadRegistrySettings();
}

ModuleGlobals::~ModuleGlobals() {
  if (keyManager_ != nullptr) std::exchange(keyManager_, nullptr)->Release();
  // Every manager unregisters itself when it shuts down; one still listed at
  // unload is left alone rather than destroyed while the module goes away.
  for (auto& entry : projects_) static_cast<void>(entry.second.Detach());
  projects_.clear();
}

void ModuleGlobals::ReadRegistrySettings() {
  std::unique_ptr<ZrRegistry::Key> key =
      ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_LOCAL_MACHINE, kServerRegistryKey, false);
  // Without the key both defaults stay: 30000 ms, and a limit of -1, which the account operations
  // read as no limit.
  if (!key) return;
  uint32_t seconds = 0;
  if (key->GetDWORD(kFileLockTimeoutValue, seconds)) {
    // Widened before multiplying: 3,000,000 s is 3,000,000,000 ms, above the int32 maximum of
    // 2,147,483,647, so that maximum is used.
    const int64_t milliseconds = int64_t{seconds} * 1000;
    if (milliseconds > std::numeric_limits<int32_t>::max()) {
      fileLockTimeoutMs_ = std::numeric_limits<int32_t>::max();
      CubeServerError().LogRecord(0, ZrBase::FormatPlaceholders(
                                         u"Registry value FileLockTimeout (%1 s) is too large; %2 ms is used.",
                                         {ZrLog::ToLogText(seconds), ZrLog::ToLogText(fileLockTimeoutMs_)}));
    } else {
      fileLockTimeoutMs_ = static_cast<int32_t>(milliseconds);
    }
  }
  uint32_t megabytes = 0;
  // A value of 512 MB gives 524288 KB. Zero keeps -1, so a limit that is set is at least 1024 KB.
  if (key->GetDWORD(kMaxServerMemoryValue, megabytes) && megabytes != 0) limitKB_ = int64_t{megabytes} * 1024;
}

HRESULT ModuleGlobals::RegisterCubeManager(ICubeManager* manager, const GUID& projectId) {
  if (manager == nullptr) return E_INVALIDARG;
  // Without a limit no entry is made, so a later UnregisterCubeManager for this project returns 1.
  if (limitKB_ <= 0) return S_OK;
  ZrSynch::CriticalSection::SmartLock hold(*accountLock_);
  if (projects_.contains(projectId)) return S_FALSE;
  projects_.emplace(projectId, ZrCOM::ComPtr<ICubeManager>(manager));
  return S_OK;
}

LONG ModuleGlobals::UnregisterCubeManager(const GUID& projectId) {
  ZrCOM::ComPtr<ICubeManager> leaving;
  {
    ZrSynch::CriticalSection::SmartLock hold(*accountLock_);
    auto found = projects_.find(projectId);
    if (found == projects_.end()) return 1;
    leaving = std::move(found->second);
    projects_.erase(found);
  }
  return 0;  // the reference goes here, outside the account lock
}

LONG ModuleGlobals::FreeMemoryFromOtherProjects(LONG amountKB, const GUID& requestingProjectId) {
  if (amountKB <= 0 || limitKB_ < 0) return 0;
  // The walk calls the managers without the account lock, so their own locks
  // are never taken under it; the copy's references keep a manager alive even
  // when it unregisters meanwhile.
  std::vector<std::pair<GUID, ZrCOM::ComPtr<ICubeManager>>> others;
  {
    ZrSynch::CriticalSection::SmartLock hold(*accountLock_);
    others.assign(projects_.begin(), projects_.end());
  }
  if (others.empty()) return 1;
  // The check above keeps the modulo from dividing by zero. With 3 entries and a start of 2, the
  // walk visits 2, 0, 1.
  const size_t start = static_cast<size_t>(ZrRuntime::Current().Random() % others.size());
  int64_t freedSum = 0;
  for (size_t step = 0; step < others.size() && freedSum < amountKB; ++step) {
    const auto& [projectId, manager] = others[(start + step) % others.size()];
    if (GuidEquals(projectId, requestingProjectId)) continue;
    LONG freedKB = 0;
    // Each manager is asked for the full amount, not the rest: for 100 KB, one freeing 60 and the
    // next 50 end the walk at 110. The result code is ignored; only freedKB counts.
    manager->FreeMemUsage(amountKB, &freedKB);
    if (freedKB > 0) freedSum += freedKB;
  }
  return freedSum >= amountKB ? 0 : 1;
}

HRESULT ModuleGlobals::GetMaxCubeServerMemUsage(LONG* limitMB) const {
  if (limitMB == nullptr) return E_POINTER;
  *limitMB = limitKB_ < 0 ? -1 : ClampToLong(limitKB_ / 1024);
  return S_OK;
}

bool ModuleGlobals::UpdateCubeServerMemUsage(LONG deltaKB, LONG* shortageKB, bool force) {
  if (shortageKB != nullptr) *shortageKB = 0;
  if (limitKB_ < 0 || deltaKB == 0) return true;
  ZrSynch::CriticalSection::SmartLock hold(*accountLock_);
  // Refunds skip this test, so they pass even above the limit. With a limit of 1024 and a usage of
  // 1000, a charge of 100 reports a shortage of 76; with force it is still booked, giving 1100.
  if (deltaKB > 0 && usageKB_ + deltaKB > limitKB_) {
    if (shortageKB != nullptr) *shortageKB = ClampToLong(usageKB_ - limitKB_ + deltaKB);
    if (!force) return false;
  }
  usageKB_ += deltaKB;
  if (usageKB_ < 0) usageKB_ = 0;
  return true;
}

void ModuleGlobals::GetCubeServerMemShortage(LONG deltaKB, LONG* shortageKB) const {
  if (limitKB_ < 0 || shortageKB == nullptr) return;
  ZrSynch::CriticalSection::SmartLock hold(*accountLock_);
  // Nothing is booked here. Negative means room is left: usage 500, limit 1024 and delta 100 give
  // -424, reported as 0.
  const int64_t shortage = usageKB_ - limitKB_ + deltaKB;
  *shortageKB = shortage > 0 ? ClampToLong(shortage) : 0;
}

int64_t ModuleGlobals::GetServerMemUsageKB() const {
  ZrSynch::CriticalSection::SmartLock hold(*accountLock_);
  return usageKB_;
}

size_t ModuleGlobals::GetRegisteredManagerCount() const {
  ZrSynch::CriticalSection::SmartLock hold(*accountLock_);
  return projects_.size();
}

HRESULT ModuleGlobals::SetKeyManager(KeyManager::KeyManager* keyManager) {
  KeyManager::KeyManager* previous = nullptr;
  {
    ZrSynch::CriticalSection::SmartLock hold(*keyManagerLock_);
    // Swapped under the lock but released after it, so a key manager's teardown does not run with
    // the lock held. Passing the pointer already held needs a fresh reference too.
    previous = std::exchange(keyManager_, keyManager);
  }
  if (previous != nullptr) previous->Release();
  return S_OK;
}

HRESULT ModuleGlobals::GetKeyManager(KeyManager::KeyManager** keyManager) const {
  if (keyManager == nullptr) return E_INVALIDARG;
  ZrSynch::CriticalSection::SmartLock hold(*keyManagerLock_);
  *keyManager = keyManager_;
  // Done under the lock; otherwise SetKeyManager on another thread could drop the last reference
  // between the read and this AddRef.
  if (keyManager_ != nullptr) keyManager_->AddRef();
  return S_OK;
}

// --- the holder ---

void ModuleGlobalsHolder::TakeSpinWord() noexcept {
  while (spin_.exchange(kSpinHeld, std::memory_order_acquire) == kSpinHeld) std::this_thread::yield();
}

// Pairs with the acquire in TakeSpinWord, so the next holder sees count_, a plain integer, as it
// was left.
void ModuleGlobalsHolder::FreeSpinWord() noexcept { spin_.store(0, std::memory_order_release); }

void ModuleGlobalsHolder::Acquire() {
  TakeSpinWord();
  ++count_;
  // Only the first call constructs, with the spin word held; the constructor must not call Acquire
  // or Release, since the word is not recursive.
  if (count_ == 1) {
    try {
      globals_.store(std::make_unique<ModuleGlobals>().release(), std::memory_order_release);
    } catch (...) {
      --count_;
      // Freed by hand because no scope guard does it; otherwise the next Acquire would spin
      // forever.
      FreeSpinWord();
      throw;
    }
  }
  FreeSpinWord();
}

void ModuleGlobalsHolder::Release() {
  TakeSpinWord();
  // A call with the count already at 0 changes nothing.
  if (count_ > 0 && --count_ == 0) {
    // The pointer is cleared before the destructor runs, so Get() answers null during teardown.
    std::unique_ptr<ModuleGlobals> leaving(globals_.exchange(nullptr, std::memory_order_acq_rel));
    leaving.reset();
  }
  FreeSpinWord();
}
