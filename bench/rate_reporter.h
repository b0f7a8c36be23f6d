// A console reporter that also keeps each run's items per second, by
// function, arguments and thread count, so a benchmark program can print a
// comparison table after Google Benchmark's own.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace BenchSupport {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[Key(run.run_name.function_name, run.run_name.args, run.threads)] = rate->second.value;
    }
  }

  // The rate of the run, or 0 when it did not run.
  double Rate(const std::string& function, const std::string& args, int threads) const {
    const auto at = rates_.find(Key(function, args, threads));
    return at == rates_.end() ? 0.0 : at->second;
  }

 private:
  static std::string Key(const std::string& function, const std::string& args, int64_t threads) {
    return function + "|" + args + "|" + std::to_string(threads);
  }

  std::map<std::string, double> rates_;
};

// The main of a benchmark program: runs the benchmarks through `Reporter`,
// then calls `print` on it for the comparison table.
template <class Reporter, class Print>
int RunAndCompare(int argc, char** argv, Print print) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace BenchSupport
