// Builds cube-info collections as the admin listings do, appending N cube
// infos (1,000, 10,000 and 50,000), beside the anchor measured in the same
// run: a plain vector taking a reference to each of the same objects. Prints
// the ratio to the anchor per size and how the cost per item grows with N
// (1.00: adding stays linear in the collection's size).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_info.h"
#include "CubeServer/cube/cube_info_collection.h"
#include "bench/rate_reporter.h"
#include "platform/com/com_ptr.h"

namespace {

using ZrCOMShared::CLYRCubeInfo;
using ZrCOMShared::CLYRCubeInfos;

constexpr int kSizes[] = {1000, 10000, 50000};

const std::vector<ZrCOM::ComPtr<ICLYRCubeInfo>>& Infos(size_t count) {
  static std::map<size_t, std::vector<ZrCOM::ComPtr<ICLYRCubeInfo>>> made;
  auto& infos = made[count];
  while (infos.size() < count) {
    CComObject<CLYRCubeInfo>* created = nullptr;
    if (FAILED(CLYRCubeInfo::Create(&created))) std::abort();
    infos.push_back(ZrCOM::ComPtr<ICLYRCubeInfo>::Attach(created));
  }
  return infos;
}

void CollectionAdd(benchmark::State& state) {
  const auto& infos = Infos(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CComObject<CLYRCubeInfos>* created = nullptr;
    if (FAILED(CLYRCubeInfos::Create(&created))) std::abort();
    auto collection = ZrCOM::ComPtr<ICLYRCubeInfos>::Attach(created);
    for (const auto& info : infos) collection->Add(info.Get(), 0);
    benchmark::DoNotOptimize(collection.Get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void VectorAppend(benchmark::State& state) {
  const auto& infos = Infos(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<ZrCOM::ComPtr<ICLYRCubeInfo>> held;
    for (const auto& info : infos) held.emplace_back(info.Get());
    benchmark::DoNotOptimize(held.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(CollectionAdd)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
BENCHMARK(VectorAppend)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);

class RatioReporter : public BenchSupport::RateReporter {
 public:
  void PrintRatios() const {
    std::printf("\nItems added per second: collection / plain vector, and the collection's rate per item\n"
                "relative to its rate at %d items (1.00: linear)\n",
                kSizes[0]);
    std::printf("%-9s %14s %14s %14s\n", "items", "collection/s", "vector ratio", "per-item cost");
    const double first = Rate("CollectionAdd", std::to_string(kSizes[0]), 1);
    for (int size : kSizes) {
      const double collection = Rate("CollectionAdd", std::to_string(size), 1);
      const double vector = Rate("VectorAppend", std::to_string(size), 1);
      std::printf("%-9d %14.0f %14.2f %14.2f\n", size, collection, vector > 0 ? collection / vector : 0.0,
                  collection > 0 ? first / collection : 0.0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return BenchSupport::RunAndCompare<RatioReporter>(argc, argv, [](const RatioReporter& reporter) { reporter.PrintRatios(); });
}
