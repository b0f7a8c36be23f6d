// The cost of one reservation that must swap: a project full of loaded cubes
// of 10 KB each reserves one more, which unloads the least recently used
// cube. The unloaded cube is the next one to reserve, so every iteration
// finds the same state. Time is per reservation, at 1,000, 10,000 and
// 100,000 loaded cubes.
#include <benchmark/benchmark.h>

#include "bench/full_project.h"

namespace {

void ReservationThatSwaps(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  BenchSupport::FilledProject project = BenchSupport::FillProject(count);
  size_t next = count;  // the one cube not loaded; the next to go is the one after it
  for (auto _ : state) {
    CLYRCubeInst* cube = project.cubes[next].Get();
    if (project.manager->ReserveMemUsage(cube, true) != S_OK) {
      state.SkipWithError("the reservation was refused");
      break;
    }
    cube->ChangeStatus(CubeInstStatus::kLoaded, 0);
    next = (next + 1) % project.cubes.size();
  }
  state.counters["loaded"] = count;
}

BENCHMARK(ReservationThatSwaps)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
