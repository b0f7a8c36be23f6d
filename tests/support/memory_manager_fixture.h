// What the memory-governance tests share: a cube manager whose limits are set
// directly (no host, nothing started), plain cubes that are "loaded" without
// a report instance (clean, so an unload frees their size without writing),
// module globals built over a registry with a server memory limit, and a
// catalogue that shows which message key was raised with which arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/memory/cube_manager_memory_arithmetic.h"
#include "platform/base/utf.h"
#include "platform/perfmon/performance_monitor.h"
#include "platform/resource/message_catalogue.h"
#include "tests/support/manager_fixture.h"
#include "tests/support/message_key_recorder.h"

namespace MemoryTest {

using ZrCOMShared::CubeInfoRecord;

inline GUID CubeIdOf(uint32_t n) { return GUID{0x5EED0000u + n, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, 2}}; }
inline GUID ProjectIdOf(uint32_t n) { return GUID{0x9A0B0000u + n, 0x3333, 0x4444, {0x85, 0x55, 0, 0, 0, 0, 0, 3}}; }
inline GUID OwnerIdOf(uint32_t n) { return GUID{0x0A000000u + n, 0x4444, 0x4555, {0x86, 0x66, 0, 0, 0, 0, 0, 4}}; }

struct ManagerLimits {
  int64_t maxKB = 1000;
  int32_t swapFactor = 1;
  int32_t indexUpperBound = 500;
  int64_t quotaKB = -1;
  GUID projectId = ProjectIdOf(1);
  std::u16string projectName = u"Sales";
};

// A manager of one project with its limits set and marked initialised; it
// never started threads or read settings, so it is simply let go.
class MemoryTestManager : public CLYRCubeManager {
 public:
  ~MemoryTestManager() override { initialised_ = false; }

  void Configure(const ManagerLimits& limits) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    maxCubeMemoryKB_ = limits.maxKB;
    swapFactor_ = limits.swapFactor;
    indexCheckUpperBound_ = limits.indexUpperBound;
    cubeQuotaKB_ = limits.quotaKB;
    projectId_ = limits.projectId;
    projectName_ = ZrCOM::Bstr(limits.projectName);
    encryptionMode_ = -3;
    initialised_ = true;
  }
  void SetInitialised(bool initialised) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    initialised_ = initialised;
  }
  int64_t Usage() {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    return memoryUsageKB_;
  }
  // The loaded-cube list, front (least recently used) first.
  std::vector<CLYRCubeInst*> Loaded() {
    LoadedCubeList::Entries snapshot;
    loadedCubes_.Snapshot(snapshot);
    std::vector<CLYRCubeInst*> cubes;
    for (const auto& entry : snapshot) cubes.push_back(entry.Get());
    return cubes;
  }
  LoadedCubeList& List() { return loadedCubes_; }
  bool IndexCheckBusy() {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    return indexCheckBusy_;
  }
  void SetIndexCheckBusy(bool busy) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    indexCheckBusy_ = busy;
  }
  UserQuota QuotaOf(const GUID& owner, bool* present = nullptr) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    const auto found = userUsage_.find(owner);
    if (present != nullptr) *present = found != userUsage_.end();
    return found == userUsage_.end() ? UserQuota{} : found->second;
  }
};

inline ZrCOM::ComPtr<MemoryTestManager> MakeManager(const ManagerLimits& limits = {}) {
  CComObject<MemoryTestManager>* created = nullptr;
  EXPECT_EQ(CComObject<MemoryTestManager>::CreateInstance(&created), S_OK);
  ZrCOM::ComPtr<MemoryTestManager> manager(created);
  manager->Configure(limits);
  return manager;
}

inline constexpr uint32_t kLoadedClean = CubeInstStatus::kLoaded | CubeInstStatus::kFilesWritten |
                                         CubeInstStatus::kActive | CubeInstStatus::kDataReady;

// A cube of `sizeKB` whose files are on disk and current; not in memory.
inline ZrCOM::ComPtr<CLYRCubeInst> PlainCube(uint32_t n, LONG sizeKB, uint32_t extraStatus = 0) {
  CComObject<CLYRCubeInst>* created = nullptr;
  EXPECT_EQ(CLYRCubeInst::Create(&created), S_OK);
  auto cube = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
  CubeInfoRecord record;
  record.cubeInstanceId = CubeIdOf(n);
  record.name = u"cube " + ZrBase::UTF8ToWideChar(std::to_string(n));
  record.persistedSizeKB = sizeKB;
  record.sizeKB = sizeKB;
  record.status = (kLoadedClean & ~CubeInstStatus::kLoaded) | extraStatus;
  cube->SetRecord(std::move(record));
  return cube;
}

inline bool IsLoaded(CLYRCubeInst& cube) { return (cube.GetStatusWord() & CubeInstStatus::kLoaded) != 0; }

// Charges the cube's size and marks it loaded, as a finished load does.
inline bool LoadInto(CLYRCubeManager& manager, CLYRCubeInst& cube) {
  const bool charged = manager.UpdateMemUsage(cube.GetField(&CubeInfoRecord::sizeKB), &cube);
  if (charged) cube.ChangeStatus(CubeInstStatus::kLoaded, 0);
  return charged;
}

// A page-out: unload, then refund what the unload freed.
inline void PageOut(CLYRCubeManager& manager, CLYRCubeInst& cube) {
  LONG freedKB = 0;
  cube.Unload(&freedKB, -3, {});
  if (freedKB > 0) manager.UpdateMemUsage(-freedKB, &cube);
}

// The KB of the loaded cubes among `cubes`.
template <class Cubes>
int64_t LoadedKB(const Cubes& cubes) {
  int64_t total = 0;
  for (const auto& cube : cubes) {
    if ((cube->GetStatusWord() & CubeInstStatus::kLoaded) != 0) total += cube->GetField(&CubeInfoRecord::sizeKB);
  }
  return total;
}

// Records the raised keys; each message shows its arguments as "a|b|c|d".
class RaisedKeys : public TestSupport::MessageKeyRecorder {
 public:
  RaisedKeys() : MessageKeyRecorder(u"%1|%2|%3|%4") {}
};

// Module globals rebuilt over a registry holding the server memory limit (MB;
// 0: none) with the error catalogue installed; the plain globals come back
// at the end. Counters start at 0.
class ServerScope {
 public:
  explicit ServerScope(uint32_t serverLimitMB = 0) : registry_(Values(serverLimitMB)) {
    Globals().ComError().SetCatalogue(keys_);
    ZrPerfMon::GetPerformanceMonitor().Reset();
  }

  static ModuleGlobals& Globals() { return *ModuleGlobalsHolder::Get(); }
  RaisedKeys& Keys() { return *keys_; }

 private:
  static std::vector<ManagerTest::ScopedServerRegistry::DwordValue> Values(uint32_t serverLimitMB) {
    if (serverLimitMB == 0) return {};
    return {{std::u16string(kMaxServerMemoryValue), serverLimitMB}};
  }

  ManagerTest::ScopedServerRegistry registry_;
  std::shared_ptr<RaisedKeys> keys_ = std::make_shared<RaisedKeys>();
};

// Registers a manager for the server-wide account for a scope.
class Registered {
 public:
  Registered(CLYRCubeManager& manager, const GUID& projectId) : projectId_(projectId) {
    EXPECT_EQ(ServerScope::Globals().RegisterCubeManager(&manager, projectId), S_OK);
  }
  ~Registered() { ServerScope::Globals().UnregisterCubeManager(projectId_); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  GUID projectId_;
};

}  // namespace MemoryTest
