// A project full of loaded cubes for the reservation benchmarks: a manager
// marked initialised without a host (nothing started) whose memory limit
// holds `count` cubes of kCubeKB each, every one loaded, and one cube more,
// clean and unloaded, to reserve.
#pragma once

#include <cstdint>
#include <vector>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"

namespace BenchSupport {

inline constexpr LONG kCubeKB = 10;

class FullProject : public CLYRCubeManager {
 public:
  void Configure(int64_t maxKB) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    maxCubeMemoryKB_ = maxKB;
    initialised_ = true;
  }
  ~FullProject() override { initialised_ = false; }
};

// A cube whose files are written and current.
inline ZrCOM::ComPtr<CLYRCubeInst> CleanCube(uint32_t n) {
  CComObject<CLYRCubeInst>* created = nullptr;
  CLYRCubeInst::Create(&created);
  auto cube = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
  ZrCOMShared::CubeInfoRecord record;
  record.cubeInstanceId = GUID{n, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  record.persistedSizeKB = kCubeKB;
  record.sizeKB = kCubeKB;
  record.status = CubeInstStatus::kFilesWritten | CubeInstStatus::kActive | CubeInstStatus::kDataReady;
  cube->SetRecord(std::move(record));
  return cube;
}

struct FilledProject {
  ZrCOM::ComPtr<FullProject> manager;
  std::vector<ZrCOM::ComPtr<CLYRCubeInst>> cubes;  // cubes[count] is the one not loaded
};

inline FilledProject FillProject(uint32_t count) {
  FilledProject project;
  CComObject<FullProject>* created = nullptr;
  CComObject<FullProject>::CreateInstance(&created);
  project.manager = ZrCOM::ComPtr<FullProject>(created);
  project.manager->Configure(int64_t{count} * kCubeKB);
  project.cubes.reserve(count + 1);
  for (uint32_t n = 0; n <= count; ++n) project.cubes.push_back(CleanCube(n));
  for (uint32_t n = 0; n < count; ++n) {
    project.manager->UpdateMemUsage(kCubeKB, project.cubes[n].Get());
    project.cubes[n]->ChangeStatus(CubeInstStatus::kLoaded, 0);
  }
  return project;
}

}  // namespace BenchSupport
