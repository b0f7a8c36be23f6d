// CLYRCubeManager: the project's memory account. Every change of a loaded
// cube's memory is charged or refunded here, together with the server-wide
// account of the module globals; a load reserves the cube's persisted size
// first and, when the project or the server is full, swaps other cubes out.
#include <algorithm>
#include <string>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/memory/cube_manager_memory_arithmetic.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"

namespace {

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

// The values of a cube that the reservation and its refusals name.
struct ReservedCube {
  LONG persistedSizeKB = 0;
  GUID cubeId{};
  std::u16string name;
};

// Sizes come from cube-info files: a negative one (a damaged file) counts as
// 0, so that a reservation never turns into a refund.
LONG SizeOrZero(LONG sizeKB) { return sizeKB < 0 ? 0 : sizeKB; }

ReservedCube ReadReservedCube(CLYRCubeInst& instance) {
  return {SizeOrZero(instance.GetField(&CubeInfoRecord::persistedSizeKB)),
          instance.GetField(&CubeInfoRecord::cubeInstanceId), instance.GetField(&CubeInfoRecord::name)};
}

HRESULT RaiseProjectLimit(const ReservedCube& cube, int64_t maximumKB, const std::u16string& projectName) {
  LYRComError::MessageFormatter formatter(KPL_CUBE_EXCEED_MAX_MEMORY_USAGE);
  formatter << std::u16string_view(cube.name) << cube.persistedSizeKB << CubeMemory::MegabytesShown(maximumKB)
            << std::u16string_view(projectName);
  return LYRComError::ReportCubeServerError(KPL_CUBE_EXCEED_MAX_MEMORY_USAGE, formatter);
}

HRESULT RaiseServerLimit(const ReservedCube& cube) {
  LONG serverMaximumMB = -1;
  if (ModuleGlobals* globals = ModuleGlobalsHolder::Get()) globals->GetMaxCubeServerMemUsage(&serverMaximumMB);
  LYRComError::MessageFormatter formatter(KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE);
  formatter << std::u16string_view(cube.name) << cube.persistedSizeKB << serverMaximumMB;
  return LYRComError::ReportCubeServerError(KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE, formatter);
}

}  // namespace

bool CLYRCubeManager::UpdateMemUsage(LONG deltaKB, CLYRCubeInst* instance, LONG* neededKB, bool force,
                                     int64_t* usageKB) {
  if (deltaKB == 0) {
    if (usageKB != nullptr) {
      ManagerLock hold(GetObjectLock());
      *usageKB = memoryUsageKB_;
    }
    return true;
  }
  // Read before the manager lock, so that no cube lock is taken under it.
  const GUID cubeId = instance != nullptr && CubeMemory::TraceEnabled()
                          ? instance->GetField(&ZrCOMShared::CubeInfoRecord::cubeInstanceId)
                          : GUID_NULL;
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  {
    ManagerLock hold(GetObjectLock());
    if (usageKB != nullptr) *usageKB = memoryUsageKB_;
    const LONG overflowKB = CubeMemory::OverflowKB(memoryUsageKB_, maxCubeMemoryKB_, deltaKB);
    if (overflowKB != 0 && !force) {
      if (neededKB != nullptr) {
        LONG serverShortageKB = 0;  // untouched by the globals without a server limit
        if (globals != nullptr) globals->GetCubeServerMemShortage(deltaKB, &serverShortageKB);
        *neededKB = std::max(overflowKB, serverShortageKB);
      }
      return false;
    }
    LONG serverShortageKB = 0;
    const LONG serverDeltaKB = CubeMemory::ServerDeltaKB(deltaKB, memoryUsageKB_);
    if (globals != nullptr && !globals->UpdateCubeServerMemUsage(serverDeltaKB, &serverShortageKB, force)) {
      if (neededKB != nullptr) *neededKB = std::max(overflowKB, serverShortageKB);
      if (!force) return false;
    }
    memoryUsageKB_ = CubeMemory::UsageAfter(memoryUsageKB_, deltaKB);
    CubeMemory::ShowMemoryUsage(memoryUsageKB_);
    if (usageKB != nullptr) *usageKB = memoryUsageKB_;
    CubeMemory::Trace("Memory usage is updated by %1: delta = %2, usage = %3, space = %4", cubeId, deltaKB,
                      memoryUsageKB_, maxCubeMemoryKB_ - memoryUsageKB_);
  }
  if (instance != nullptr) {
    if (deltaKB > 0) {
      loadedCubes_.Add(instance);
    } else {
      loadedCubes_.Remove(instance);
    }
  }
  return true;
}

bool CLYRCubeManager::ReleaseMemUsage(CLYRCubeInst* instance) {
  if (instance == nullptr) return false;
  return UpdateMemUsage(-SizeOrZero(instance->GetField(&CubeInfoRecord::sizeKB)), instance);
}

HRESULT CLYRCubeManager::ReserveMemUsage(CLYRCubeInst* instance, bool allowSwap) {
  if (instance == nullptr) return E_POINTER;
  int64_t maximumKB = 0;
  GUID projectId{};
  std::u16string projectName;
  {
    ManagerLock hold(GetObjectLock());
    maximumKB = maxCubeMemoryKB_;
    projectId = projectId_;
    projectName = projectName_.ToU16String();
  }
  const ReservedCube cube = ReadReservedCube(*instance);
  LONG neededKB = 0;
  int64_t usageKB = 0;
  if (UpdateMemUsage(cube.persistedSizeKB, instance, &neededKB, false, &usageKB)) return S_OK;
  if (allowSwap && Swap(cube.persistedSizeKB, &neededKB, instance, 1, &usageKB)) return S_OK;

  // The usage seen by the last refused charge tells which limit refused it.
  if (usageKB > maximumKB - cube.persistedSizeKB) return RaiseProjectLimit(cube, maximumKB, projectName);
  if (!allowSwap) return RaiseServerLimit(cube);

  CubeMemory::Trace("Insufficient memory to satisfy server memory limit. Requesting to free %1 (KB) from other projects",
                    neededKB);
  if (CubeMemory::AskOtherProjects(neededKB, projectId) != 0) return RaiseServerLimit(cube);
  CubeMemory::Trace("ReserveMemUsage: Request success");
  if (UpdateMemUsage(cube.persistedSizeKB, instance, &neededKB)) return S_OK;
  CubeMemory::Trace("Released enough memory for cube instance %1, but is stolen by somebody else", cube.cubeId);
  return RaiseProjectLimit(cube, maximumKB, projectName);
}

HRESULT CLYRCubeManager::FreeMemUsage(LONG targetKB, LONG* freedKB, CLYRCubeInst* spare) {
  LONG keyType = 0;
  std::string key;
  {
    ManagerLock hold(GetObjectLock());
    keyType = encryptionMode_;
    key = partialEncryptionKey_;
  }
  int64_t freed = 0;
  if (targetKB > 0) {
    loadedCubes_.WalkFromFront([&](CLYRCubeInst& cube) {
      if (&cube == spare) return true;
      LONG unloadedKB = 0;
      cube.Unload(&unloadedKB, keyType, key);  // a cube that cannot go is passed over
      if (unloadedKB > 0) {
        UpdateMemUsage(-unloadedKB, &cube);
        freed += unloadedKB;
      }
      return freed < targetKB;
    });
  }
  if (freedKB != nullptr) *freedKB = CubeMemory::ClampToLong(freed);
  return S_OK;
}

HRESULT CLYRCubeManager::FreeMemUsage(LONG targetKB, LONG* freedKB) { return FreeMemUsage(targetKB, freedKB, nullptr); }
