// What the pool-operation tests share: a manager set up as Init leaves it
// (tables, folder, limits; no host channels, no threads: backup requests are
// only counted) over the cube-instance environment (drive K:, the host
// stand-in with one report definition), cubes of every kind put straight
// into its pool, and a page-in that a test can replace to see the load order
// or to refuse.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/base/utf.h"
#include "platform/com/com_object.h"
#include "platform/perfmon/performance_monitor.h"
#include "tests/support/cube_inst_fixture.h"

namespace PoolOpsTest {

using ZrCOMShared::CubeInfoRecord;
namespace Status = CubeInstStatus;

inline GUID CubeIdOf(uint32_t n) { return GUID{0x9001F000u + n, 0x5555, 0x4666, {0x87, 0x77, 0, 0, 0, 0, 0, 5}}; }
inline constexpr GUID kProjectId = ZrCOM::MakeGuid("6A5B4C3D-2E1F-4A0B-9C8D-7E6F5A4B3C2D");

// Statuses of the kinds of cube a pool holds.
inline constexpr uint32_t kOnDisk = Status::kFilesWritten | Status::kDataReady;  // files current, data ready
inline constexpr uint32_t kActiveOnDisk = kOnDisk | Status::kActive;
inline constexpr uint32_t kActiveLoaded = kActiveOnDisk | Status::kLoaded;
inline constexpr uint32_t kPublishing = Status::kBeingPublished | Status::kActive;  // a job's new entry

class PoolOpsManager : public CLYRCubeManager {
 public:
  using CLYRCubeManager::clusterService_;
  using CLYRCubeManager::cubeCount_;
  using CLYRCubeManager::cubeNames_;
  using CLYRCubeManager::evaluationUnits_;
  using CLYRCubeManager::firstUnit_;
  using CLYRCubeManager::loadAtStartIds_;
  using CLYRCubeManager::loadingAtStart_;
  using CLYRCubeManager::lookupTable_;
  using CLYRCubeManager::objectSource_;
  using CLYRCubeManager::poolTable_;

  // Never started: nothing to shut down.
  ~PoolOpsManager() override { initialised_ = false; }

  void Prepare(const std::u16string& directory, int64_t maxKB) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    cubeDirectory_ = directory;
    projectId_ = kProjectId;
    projectName_ = ZrCOM::Bstr(u"Pool");
    encryptionMode_ = -3;
    maxCubeMemoryKB_ = maxKB;
    cubeQuotaKB_ = -1;
    // Activation and deactivation leave their files to the next backup.
    backupDelaySeconds_ = 3600;
    // A backup thread counts as running, so a request is only counted.
    backupThreadAlive_ = true;
    poolTable_ = MakeCounted<CubePoolTable>(8, 3, nullptr);
    lookupTable_ = MakeCounted<CubeLookupTable>(8, 3, nullptr);
    initialised_ = true;
  }
  void SetInitialised(bool initialised) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    initialised_ = initialised;
  }
  void SetLoading(bool loading) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    loadingAtStart_ = loading;
  }
  int32_t BackupRequests() const { return backupRequests_.Get(); }
  int64_t Usage() {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    return memoryUsageKB_;
  }

  // The page-in every load goes through. With `pageIn` set it replaces the
  // manager's own; every call is recorded in order.
  HRESULT PageInCubeInst(CLYRCubeInst* instance, ICLYRReportInstance** reportInstance, bool allowSwap, bool startList,
                         const GUID& context, const GUID& value) override {
    GUID id{};
    instance->GetID(&id);
    {
      std::lock_guard<std::mutex> guard(pageInsMutex_);
      pageIns_.push_back(id);
    }
    if (pageIn) return pageIn(*instance, allowSwap, startList);
    return CLYRCubeManager::PageInCubeInst(instance, reportInstance, allowSwap, startList, context, value);
  }
  std::vector<GUID> PagedIn() const {
    std::lock_guard<std::mutex> guard(pageInsMutex_);
    return pageIns_;
  }

  std::function<HRESULT(CLYRCubeInst&, bool allowSwap, bool startList)> pageIn;

 private:
  mutable std::mutex pageInsMutex_;
  std::vector<GUID> pageIns_;
};

// A page-in without files: reserves the cube's memory as a load does and
// marks it loaded, so the manager's memory limit refuses as it would.
inline HRESULT ReservingPageIn(CLYRCubeManager& manager, CLYRCubeInst& cube, bool allowSwap) {
  const HRESULT hr = manager.ReserveMemUsage(&cube, allowSwap);
  if (hr == S_OK) cube.ChangeStatus(Status::kLoaded, 0);
  return hr;
}

// One cube of a test pool: Cube(1).Status(kActiveLoaded).Size(100).Hits(9).
struct CubeSpec {
  uint32_t n = 0;
  uint32_t status = kActiveOnDisk;  // with kLoaded its size is charged
  LONG sizeKB = 100;
  LONG persistedKB = -1;  // -1: the size
  LONG totalHits = 0;
  bool foreign = false;
  std::u16string serverName;
  GUID definitionId = CubeInstTest::kDefinitionId;

  CubeSpec& Status(uint32_t bits) { status = bits; return *this; }
  CubeSpec& Size(LONG kb) { sizeKB = kb; return *this; }
  CubeSpec& Persisted(LONG kb) { persistedKB = kb; return *this; }
  CubeSpec& Hits(LONG hits) { totalHits = hits; return *this; }
  // Owned by the node of that name.
  CubeSpec& Foreign(std::u16string server) { foreign = true; serverName = std::move(server); return *this; }
  CubeSpec& Definition(const GUID& id) { definitionId = id; return *this; }
};

inline CubeSpec Cube(uint32_t n) {
  CubeSpec spec;
  spec.n = n;
  return spec;
}

// The kinds of cube a mixed pool holds.
enum class Kind { kLoaded, kUnloaded, kInactive, kPublishing, kForeignLoaded, kForeignInactive };

// A pool with one cube of each kind and the manager's memory charged for
// the loaded ones.
class MixedPool {
 public:
  struct Member {
    Kind kind;
    CubeSpec spec;
  };

  static std::vector<Member> Members() {
    return {
        {Kind::kLoaded, Cube(1).Status(kActiveLoaded).Size(100)},
        {Kind::kUnloaded, Cube(2).Status(kActiveOnDisk).Size(200)},
        {Kind::kInactive, Cube(3).Status(kOnDisk).Size(300)},
        {Kind::kPublishing, Cube(4).Status(kPublishing).Size(0)},
        {Kind::kForeignLoaded, Cube(5).Status(kActiveLoaded).Size(50).Foreign(u"NodeB")},
        {Kind::kForeignInactive, Cube(6).Status(kOnDisk).Size(70).Foreign(u"NodeC")},
    };
  }
};

inline std::u16string NameOf(uint32_t n) { return u"cube " + ZrBase::UTF8ToWideChar(std::to_string(n)); }

// Puts the cube into the manager's pool, counted, and charges a loaded
// cube's size.
inline ZrBase::SmartPtrI<CubeInfo> AddCube(PoolOpsManager& manager, const std::u16string& folder,
                                           const CubeSpec& spec) {
  const GUID id = CubeIdOf(spec.n);
  ZrBase::SmartPtrI<CubeInfo> entry =
      spec.foreign ? MakeCounted<CubeInfo>(id, u"\\\\" + spec.serverName + u"\\cubes", nullptr) : MakeCounted<CubeInfo>();
  CLYRCubeInst& cube = *entry->GetInstance();
  CubeInfoRecord record = cube.GetRecord();
  record.cubeInstanceId = id;
  record.name = NameOf(spec.n);
  record.sizeKB = spec.sizeKB;
  record.persistedSizeKB = spec.persistedKB < 0 ? spec.sizeKB : spec.persistedKB;
  record.totalHitCount = spec.totalHits;
  record.status = (spec.status & ~Status::kLoaded) | (spec.foreign ? Status::kForeign : 0);
  record.serverName = spec.serverName;
  record.definitionId = spec.definitionId;
  if (!spec.foreign) record.cubeFilePath = GetCubeFileName(folder, id);
  cube.SetRecord(std::move(record));
  if (!spec.foreign) cube.SetCubeDirectory(folder);
  cube.SetID(id);
  if ((spec.status & Status::kLoaded) != 0) {
    EXPECT_TRUE(manager.UpdateMemUsage(spec.sizeKB, &cube));
    cube.ChangeStatus(Status::kLoaded, 0);
  }
  EXPECT_TRUE(manager.poolTable_->Insert(entry.Get(), id));
  manager.cubeCount_.Increment();
  return entry;
}

inline bool InPool(PoolOpsManager& manager, uint32_t n) {
  return ZrBase::AttachPtr(manager.poolTable_->Find(CubeIdOf(n))).Get() != nullptr;
}

inline bool Has(CLYRCubeInst& cube, uint32_t bits) { return (cube.GetStatusWord() & bits) == bits; }

// The environment, a prepared manager and a clean set of counters.
class PoolOpsFixture : public ::testing::Test {
 protected:
  explicit PoolOpsFixture(int64_t maxKB = 100000) {
    ZrPerfMon::GetPerformanceMonitor().Reset();
    CComObject<PoolOpsManager>* created = nullptr;
    EXPECT_EQ(CComObject<PoolOpsManager>::CreateInstance(&created), S_OK);
    manager = ZrCOM::ComPtr<PoolOpsManager>(created);
    manager->Prepare(environment.Folder(), maxKB);
  }

  ZrBase::SmartPtrI<CubeInfo> Add(const CubeSpec& spec) { return AddCube(*manager.Get(), environment.Folder(), spec); }
  static int64_t Counter(int32_t id) { return ZrPerfMon::GetPerformanceMonitor().GetValue(id); }

  CubeInstTest::Environment environment;
  ZrCOM::ComPtr<PoolOpsManager> manager;
};

}  // namespace PoolOpsTest
