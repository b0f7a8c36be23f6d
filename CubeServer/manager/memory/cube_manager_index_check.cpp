// CLYRCubeManager: the index check and the index drop. Loaded cubes grow in
// memory as their indexes grow; the check caps that growth at the upper
// bound (percent over the persisted size), drops it to the lower bound when
// the growth does not fit, and unloads least-recently-used cubes when even
// that does not fit. The drop frees index memory for a swap.
//
// Both work on a snapshot of the loaded-cube list and keep one measured
// delta per cube. A cube's recorded size only changes when its delta is
// applied (AddSize) together with the charge of that delta, so a delta that
// was not applied is found again by the next check, and one that was is
// never charged again.
#include <vector>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/memory/cube_manager_memory_arithmetic.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;

// One cube of the snapshot and the delta measured for it.
struct MeasuredCube {
  CLYRCubeInst* cube;  // kept alive by the snapshot
  LONG deltaKB = 0;
};

std::vector<MeasuredCube> MeasureList(const LoadedCubeList::Entries& snapshot) {
  std::vector<MeasuredCube> cubes;
  cubes.reserve(snapshot.size());
  for (const auto& entry : snapshot) cubes.push_back({entry.Get()});
  return cubes;
}

// The delta of a cube's memory over its recorded size after its indexes were
// cut to `percent` over its persisted size; 0 for a cube that is not loaded.
LONG MeasureDelta(CLYRCubeInst& cube, LONG percent, bool* steady = nullptr) {
  LONG deltaKB = 0;
  if (cube.CheckIndexSize(percent, &deltaKB, false, 1.0, steady) != S_OK) return 0;
  return deltaKB;
}

// Marks the index check (or drop) busy for its scope; a second one is
// refused while it runs.
class IndexCheckBusy {
 public:
  IndexCheckBusy(ZrSynch::CriticalSection& lock, bool& busy) : lock_(lock), busy_(busy) {}
  IndexCheckBusy(const IndexCheckBusy&) = delete;
  IndexCheckBusy& operator=(const IndexCheckBusy&) = delete;
  ~IndexCheckBusy() {
    if (!held_) return;
    ManagerLock hold(lock_);
    busy_ = false;
  }
  // Under the manager lock: true when this scope now holds the flag.
  bool TryTake() {
    if (busy_) return false;
    busy_ = held_ = true;
    return true;
  }

 private:
  ZrSynch::CriticalSection& lock_;
  bool& busy_;
  bool held_ = false;
};

// AddSize for every cube of `cubes` with a non-zero delta. The deltas of
// cubes that are no longer loaded were charged with the rest; they are
// given back. Returns the KB that reached the cubes.
template <class Manager>
int64_t ApplyDeltas(Manager& manager, const std::vector<MeasuredCube>& cubes, int64_t chargedKB) {
  int64_t notAppliedKB = 0;
  for (const MeasuredCube& measured : cubes) {
    if (measured.deltaKB != 0 && measured.cube->AddSize(measured.deltaKB) != S_OK) notAppliedKB += measured.deltaKB;
  }
  if (notAppliedKB != 0) manager.UpdateMemUsage(CubeMemory::ClampToLong(-notAppliedKB), nullptr, nullptr, true);
  return chargedKB - notAppliedKB;
}

}  // namespace

LONG CLYRCubeManager::hDropIndexesToLowerBound(LONG neededKB, LONG* gainedKB) {
  if (gainedKB != nullptr) *gainedKB = 0;
  IndexCheckBusy busy(GetObjectLock(), indexCheckBusy_);
  LONG targetKB = 0;
  LONG lowerBound = 0;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_ || !busy.TryTake()) return 1;
    lastIndexCheck_ = ZrDataType::DateTime::NowUTC();
    lowerBound = indexCheckUpperBound_ / 2;
    targetKB = CubeMemory::SwapTargetKB(swapFactor_, neededKB);
  }

  // Only cubes that may give or take memory are measured: a steady one
  // would measure nothing and free nothing.
  std::vector<LoadedCubeList::Unsteady> snapshot;
  loadedCubes_.SnapshotUnsteady(snapshot, lowerBound);
  std::vector<MeasuredCube> cubes;
  cubes.reserve(snapshot.size());
  int64_t totalKB = 0;
  for (const LoadedCubeList::Unsteady& entry : snapshot) {
    MeasuredCube& measured = cubes.emplace_back(MeasuredCube{entry.cube.Get()});
    bool steady = false;
    measured.deltaKB = MeasureDelta(*measured.cube, lowerBound, &steady);
    if (steady) loadedCubes_.MarkSteady(measured.cube, entry.mark, lowerBound);
    totalKB += measured.deltaKB;
    if (targetKB + totalKB <= 0) break;
  }

  if (totalKB < 0) {
    UpdateMemUsage(CubeMemory::ClampToLong(totalKB), nullptr);
    const int64_t gained = ApplyDeltas(*this, cubes, totalKB);
    CubeMemory::Trace("Cube Manager: %1KB is gained by dropped all index to lower bound %2", -gained, lowerBound);
    CubeMemory::AddToCounter(ZrPerfMon::kCubeSizeKB, gained);
    if (gainedKB != nullptr) *gainedKB = CubeMemory::ClampToLong(gained);
  }
  return 0;
}

LONG CLYRCubeManager::CubeIndexCheck() {
  IndexCheckBusy busy(GetObjectLock(), indexCheckBusy_);
  LONG upperBound = 0;
  LONG lowerBound = 0;
  int64_t maximumKB = 0;
  int32_t swapFactor = 1;
  LONG keyType = 0;
  std::string key;
  GUID projectId{};
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_ || !busy.TryTake()) return 1;
    lastIndexCheck_ = ZrDataType::DateTime::NowUTC();
    projectId = projectId_;
    upperBound = indexCheckUpperBound_;
    lowerBound = upperBound / 2;
    maximumKB = maxCubeMemoryKB_;
    swapFactor = swapFactor_;
    keyType = encryptionMode_;
    key = partialEncryptionKey_;
  }

  LoadedCubeList::Entries snapshot;
  loadedCubes_.Snapshot(snapshot);
  std::vector<MeasuredCube> cubes = MeasureList(snapshot);
  auto finish = [&] {
    LoadedCubeList::ReleaseSnapshot(snapshot);
    return 0;
  };
  auto applyAll = [&](int64_t chargedKB, auto closingLog) {
    const int64_t appliedKB = ApplyDeltas(*this, cubes, chargedKB);
    closingLog();
    CubeMemory::AddToCounter(ZrPerfMon::kCubeSizeKB, appliedKB);
    return finish();
  };
  auto stolen = [&] {
    CubeMemory::Trace(
        "Cube Manager: failed to update cube size to current, swapping memory was stolen by somebody else.");
    return finish();
  };
  auto afterUnloading = [] {
    CubeMemory::Trace("Cube Manager: all cube size is updated to current after unloading least recently used cubes");
  };
  // Asks the other projects for `sumKB` and charges it once more.
  auto chargeAfterOthersFree = [&](int64_t sumKB, const char* request) {
    CubeMemory::Trace(request, sumKB);
    if (CubeMemory::AskOtherProjects(CubeMemory::ClampToLong(sumKB), projectId) != 0) {
      CubeMemory::Trace("Cube index check: Fail to release sufficient memory.");
      return false;
    }
    CubeMemory::Trace("Cube index check: Request success.");
    return UpdateMemUsage(CubeMemory::ClampToLong(sumKB), nullptr);
  };

  // Cap every cube at the upper bound.
  int64_t sumKB = 0;
  bool anyDelta = false;
  for (MeasuredCube& measured : cubes) {
    measured.deltaKB = MeasureDelta(*measured.cube, upperBound);
    sumKB += measured.deltaKB;
    anyDelta = anyDelta || measured.deltaKB != 0;
    // Its data changed behind the list: the index drop measures it again.
    if (measured.deltaKB != 0) loadedCubes_.MarkChanged(measured.cube);
  }
  if (!anyDelta) return finish();

  CubeMemory::Trace("CubeIndexCheck: Cube size changed %1 in total. Memeory usage will be updated.", sumKB);
  LONG neededKB = 0;
  if (UpdateMemUsage(CubeMemory::ClampToLong(sumKB), nullptr, &neededKB)) {
    return applyAll(sumKB, [&] {
      CubeMemory::Trace("Cube Manager: all index is capped below upper bound %1%, size updated to current", upperBound);
    });
  }

  // Drop to the lower bound, from the least recently used cube, until the
  // growth fits what was missing.
  const LONG targetKB = CubeMemory::SwapTargetKB(swapFactor, neededKB);
  int64_t droppedKB = 0;
  bool anyLowerDelta = false;
  for (MeasuredCube& measured : cubes) {
    const LONG lowerDeltaKB = MeasureDelta(*measured.cube, lowerBound);
    anyLowerDelta = anyLowerDelta || lowerDeltaKB != 0;
    if (lowerDeltaKB != 0) loadedCubes_.MarkChanged(measured.cube);
    droppedKB += int64_t{lowerDeltaKB} - measured.deltaKB;
    sumKB += int64_t{lowerDeltaKB} - measured.deltaKB;
    measured.deltaKB = lowerDeltaKB;
    if (targetKB + droppedKB <= 0) break;
  }
  if (!anyLowerDelta) return finish();

  LONG stillNeededKB = 0;
  int64_t usageKB = 0;
  if (UpdateMemUsage(CubeMemory::ClampToLong(sumKB), nullptr, &stillNeededKB, false, &usageKB)) {
    return applyAll(sumKB, [&] {
      CubeMemory::Trace("Cube Manager: all index is dropped to lower bound %1%, size updated to current", lowerBound);
    });
  }
  if (sumKB + usageKB < maximumKB) {
    // The server limit refused it.
    if (!chargeAfterOthersFree(sumKB,
                               "Cube index check: Insufficient memory to satisfy server memory limit. Requesting to "
                               "free %1 (KB) of memory from other projects.")) {
      return stolen();
    }
    return applyAll(sumKB, afterUnloading);
  }

  // The project limit refused it: unload this project's least-recently-used
  // cubes. An unloaded cube's growth goes with it; the growth of every cube
  // that stays, visited by this walk or not, is still in the sum and is
  // applied with it.
  int64_t freedKB = 0;
  int64_t missingKB = stillNeededKB;
  for (MeasuredCube& measured : cubes) {
    LONG unloadedKB = 0;
    measured.cube->Unload(&unloadedKB, keyType, key);
    if (unloadedKB > 0) {
      UpdateMemUsage(-unloadedKB, measured.cube);
      freedKB += unloadedKB;
      sumKB -= measured.deltaKB;
      missingKB -= measured.deltaKB;
      measured.deltaKB = 0;
    }
    if (freedKB > missingKB) break;
  }
  if (UpdateMemUsage(CubeMemory::ClampToLong(sumKB), nullptr, nullptr, false, &usageKB)) {
    return applyAll(sumKB, afterUnloading);
  }
  if (sumKB + usageKB >= maximumKB) return stolen();
  if (!chargeAfterOthersFree(sumKB,
                             "Cube index check: Insufficient memory after unloading cubes from current project. "
                             "Requesting to free %1 (KB) of memory from other projects.")) {
    return stolen();
  }
  return applyAll(sumKB, afterUnloading);
}
