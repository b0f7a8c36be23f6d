// The cost of one reservation that must swap: a project full of loaded cubes
// of 10 KB each reserves one more, which unloads the least recently used
// cube. The unloaded cube is the next one to reserve, so every iteration
// finds the same state. Time is per reservation, at 1,000, 10,000 and
// 100,000 loaded cubes.
#include <benchmark/benchmark.h>

#include <vector>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"

namespace {

constexpr LONG kCubeKB = 10;

// A manager of a project whose limit holds `cubes` cubes, marked initialised
// without a host; nothing was started.
class FullProject : public CLYRCubeManager {
 public:
  void Configure(int64_t maxKB) {
    ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
    maxCubeMemoryKB_ = maxKB;
    initialised_ = true;
  }
  ~FullProject() override { initialised_ = false; }
};

ZrCOM::ComPtr<CLYRCubeInst> CleanCube(uint32_t n) {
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

void ReservationThatSwaps(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  CComObject<FullProject>* created = nullptr;
  CComObject<FullProject>::CreateInstance(&created);
  ZrCOM::ComPtr<FullProject> manager(created);
  manager->Configure(int64_t{count} * kCubeKB);

  std::vector<ZrCOM::ComPtr<CLYRCubeInst>> cubes;
  cubes.reserve(count + 1);
  for (uint32_t n = 0; n <= count; ++n) cubes.push_back(CleanCube(n));
  for (uint32_t n = 0; n < count; ++n) {
    manager->UpdateMemUsage(kCubeKB, cubes[n].Get());
    cubes[n]->ChangeStatus(CubeInstStatus::kLoaded, 0);
  }

  size_t next = count;  // the one cube not loaded; the next to go is the one after it
  for (auto _ : state) {
    CLYRCubeInst* cube = cubes[next].Get();
    if (manager->ReserveMemUsage(cube, true) != S_OK) {
      state.SkipWithError("the reservation was refused");
      break;
    }
    cube->ChangeStatus(CubeInstStatus::kLoaded, 0);
    next = (next + 1) % cubes.size();
  }
  state.counters["loaded"] = count;
}

BENCHMARK(ReservationThatSwaps)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
