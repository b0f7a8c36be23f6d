// CLYRCubeManager::Swap: makes room for a cube that a charge refused, first by
// dropping the indexes of loaded cubes to the lower bound, then by unloading
// least-recently-used cubes of this project.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/memory/cube_manager_memory_arithmetic.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"

// Makes room in up to two stages, then retries the refused charge of `deltaKB`; true means it was
// charged. `needed` is the shortage still open: it starts at `*neededKB` (or `deltaKB` without
// one), shrinks by what the index drop gains and becomes the new shortage when a retry is refused.
// Every exit hands it back through `neededKB`.
bool CLYRCubeManager::Swap(LONG deltaKB, LONG* neededKB, CLYRCubeInst* instance, LONG attempt, int64_t* usageKB) {
  LONG needed = neededKB != nullptr ? *neededKB : deltaKB;
  const GUID cubeId =
      instance != nullptr ? instance->GetField(&ZrCOMShared::CubeInfoRecord::cubeInstanceId) : GUID_NULL;
  auto giveNeeded = [&] {
    if (neededKB != nullptr) *neededKB = needed;
  };

  if (attempt == 1) {
    LONG gainedKB = 0;
    hDropIndexesToLowerBound(needed, &gainedKB);
    if (gainedKB < 0) {
      // `gainedKB` is negative when memory was freed: needing 500, a gain of -200 leaves 300 to
      // unload, while -600 gives -100 and the charge is retried at once. The 64-bit sum cannot
      // overflow before it is clamped.
      needed = CubeMemory::ClampToLong(int64_t{needed} + gainedKB);
      if (needed <= 0) {
        LONG shortageKB = 0;
        if (UpdateMemUsage(deltaKB, instance, &shortageKB, false, usageKB)) {
          giveNeeded();
          return true;
        }
        CubeMemory::Trace(
            "Cube Manager:Swap: enough memory for cube instance %1 by dropping all index to lower bound, but is "
            "stolen by somebody else",
            cubeId);
        needed = shortageKB;
      }
    }
  }

  int32_t swapFactor = 1;
  {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    swapFactor = swapFactor_;
  }
  const LONG targetKB = CubeMemory::SwapTargetKB(swapFactor, needed);
  CubeMemory::Trace("Cube Manager:Swap: for cube instance %1 needing size %2K, attempt %3", cubeId, needed, attempt);

  LONG freedKB = 0;
  FreeMemUsage(targetKB, &freedKB, instance);
  // Enough means what the cube needs, not the larger target.
  if (freedKB < needed) {
    CubeMemory::Trace("Cube Manager:Swap: cannot release enough memory to fit cube instance %1 needing size %2K",
                      cubeId, needed);
    CubeMemory::AddToCounter(ZrPerfMon::kSwapsUnloading, 1);
    giveNeeded();
    return false;
  }
  LONG shortageKB = 0;
  // Freed memory is not reserved, so another thread can take it before this charge. The whole
  // `deltaKB` is charged, not just the shortage.
  const bool charged = UpdateMemUsage(deltaKB, instance, &shortageKB, false, usageKB);
  if (!charged) {
    needed = shortageKB;
    CubeMemory::Trace("Cube Manager:Swap: released enough memory for cube instance %1, but is stolen by somebody else",
                      cubeId);
  }
  CubeMemory::AddToCounter(ZrPerfMon::kSwapsUnloading, 1);
  giveNeeded();
  return charged;
}
