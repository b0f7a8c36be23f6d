// The cost of one reservation that must swap: a project full of loaded cubes
// of 10 KB each reserves one more, which unloads the least recently used
// cube. The unloaded cube is the next one to reserve, so every iteration
// finds the same state. Time is per reservation, at 1,000, 10,000 and
// 100,000 loaded cubes; the run ends with each size's cost as a ratio to its
// cost at 1,000 cubes.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/full_project.h"
#include "bench/rate_reporter.h"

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
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ReservationThatSwaps)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchSupport::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double anchor = reporter.Rate("ReservationThatSwaps", "1000", 1);
  std::printf("\nA swapping reservation's cost at each count of loaded cubes / its cost at 1,000\n");
  double largest = 0;
  for (const char* count : {"1000", "10000", "100000"}) {
    const double rate = reporter.Rate("ReservationThatSwaps", count, 1);
    largest = rate > 0 ? anchor / rate : 0.0;
    std::printf("%-8s %10.2fx\n", count, largest);
  }
  std::printf("at 100,000 cubes within 2x of its cost at 1,000: %s\n",
              largest > 0 && largest <= 2.0 ? "yes" : "no");
  benchmark::Shutdown();
  return 0;
}
