// What the memory and quota operations of the cube manager share: their log
// router and the performance counters they move.
#pragma once

#include <cstdint>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "platform/perfmon/performance_monitor.h"

namespace CubeMemory {

// A record on the ("Cube Server", "Trace") router; nothing while the module
// globals are gone.
using CubeInstLog::Trace;

inline bool TraceEnabled() {
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  return globals != nullptr && globals->CubeServerTrace().IsEnabled();
}

// Asks the other projects' managers to free `amountKB`: 0 when they did, 1
// when not (also without module globals: no server account, no project).
inline LONG AskOtherProjects(LONG amountKB, const GUID& projectId) {
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  return globals == nullptr ? 1 : globals->FreeMemoryFromOtherProjects(amountKB, projectId);
}

// Counters 44 (cube KB) and 45 (swaps that unloaded) count changes.
inline void AddToCounter(int32_t counterId, int64_t delta) {
  ZrPerfMon::GetPerformanceMonitor().Update(counterId, delta);
}

// Counter 46 shows the project's usage, passed as its low 32 bits.
inline void ShowMemoryUsage(int64_t usageKB) {
  ZrPerfMon::GetPerformanceMonitor().SetValue(ZrPerfMon::kMemoryUsage,
                                              static_cast<int32_t>(static_cast<uint32_t>(usageKB)));
}

}  // namespace CubeMemory
