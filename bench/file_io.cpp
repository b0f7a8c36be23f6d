// Writing then reading 256 MiB through the file objects beside plain write and
// read of the same buffer on the same folder. The last line prints how much
// the file layer costs over the plain calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "platform/win32/path_map.h"

namespace {

constexpr size_t kSize = 256u << 20;

// Setup shared by both benchmarks: one folder, also mapped as drive B:, and both buffers, filled
// before any timed loop starts.
struct Scratch {
  Scratch() {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
    std::string pattern = std::filesystem::current_path().string() + "/bench-file-io-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    ZrWin32::SetDriveRoot(u'B', folder);
    buffer.resize(kSize);
    // Takes bits 24 to 31 of the product as a varied, repeatable pattern: i = 1 gives 0x9E, i = 2
    // gives 0x3C.
    for (size_t i = 0; i < kSize; ++i) buffer[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    back.resize(kSize);
  }
  ~Scratch() { std::filesystem::remove_all(folder); }
  std::string folder;
  std::vector<unsigned char> buffer;
  std::vector<unsigned char> back;
};

// Built on the first call, so the folder appears only once a benchmark runs; it is removed at
// program exit.
Scratch& Shared() {
  static Scratch scratch;
  return scratch;
}

// Called after the timed loop, so the comparison costs no measured time and sees what the last
// iteration left in the buffer.
void CheckRoundTrip(benchmark::State& state, const Scratch& scratch) {
  if (std::memcmp(scratch.buffer.data(), scratch.back.data(), kSize) != 0) state.SkipWithError("read back differs");
}

// As the module writes and reads a cube file: open, lock, truncate, one
// Write, close; open, lock, size, one Read.
void BM_FileLayer(benchmark::State& state) {
  Scratch& scratch = Shared();
  const std::u16string path = u"B:\\layer.cube";
  for (auto _ : state) {
    {
      // The block destroys the guard, then the writer, before the same path is opened for reading.
      auto writer = ZrFileSystem::CreateWriteableFile(path, ZrFileSystem::kCloseKeeps);
      ZrFileSystem::WriteLockGuard guard(writer.Get());
      writer->Truncate();
      writer->Write(scratch.buffer.data(), kSize);
      writer->Close();
    }
    {
      auto reader = ZrFileSystem::CreateReadableFile(path);
      ZrFileSystem::ReadLockGuard guard(reader.Get(), 30000);
      if (reader->GetSize() != static_cast<int64_t>(kSize)) state.SkipWithError("wrong size");
      reader->Read(scratch.back.data(), kSize);
    }
  }
  CheckRoundTrip(state, scratch);
  // Each iteration moves the buffer twice, once out and once back: 512 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kSize));
}

void BM_PlainCalls(benchmark::State& state) {
  Scratch& scratch = Shared();
  const std::string path = scratch.folder + "/plain.cube";
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    // write may take fewer bytes than asked, so the loop resumes at done: after a first 100 MiB it
    // asks for the remaining 156 MiB.
    for (size_t done = 0; done < kSize;) {
      const ssize_t n = ::write(fd, scratch.buffer.data() + done, kSize - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (size_t done = 0; done < kSize;) {
      const ssize_t n = ::read(fd, scratch.back.data() + done, kSize - done);
      // Zero means end of file; without this test a short file would loop forever.
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  CheckRoundTrip(state, scratch);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kSize));
}

// The console report, keeping each benchmark's mean time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Repetitions also report aggregate rows such as mean and median; counting those would mix
      // summaries into the samples.
      if (run.run_type == Run::RT_Iteration) {
        Sample& sample = samples_[run.run_name.function_name];
        // Already a time per iteration, in the benchmark's unit. Both benchmarks use milliseconds,
        // so the unit cancels in the ratio.
        sample.real += run.GetAdjustedRealTime();
        sample.cpu += run.GetAdjustedCPUTime();
        ++sample.count;
      }
    }
  }
  struct Sample {
    double real = 0;
    double cpu = 0;
    int count = 0;
  };
  // Mean times per iteration, or zeros.
  Sample Mean(const std::string& name) const {
    const auto found = samples_.find(name);
    if (found == samples_.end() || found->second.count == 0) return {};
    const Sample& sum = found->second;
    // The count of 1 marks the result as present; main tests it against the zero of an empty
    // Sample.
    return {sum.real / sum.count, sum.cpu / sum.count, 1};
  }

 private:
  std::map<std::string, Sample> samples_;
};

}  // namespace

// Five repetitions of at least two seconds give five samples to average.
BENCHMARK(BM_PlainCalls)->Unit(benchmark::kMillisecond)->MinTime(2)->Repetitions(5);
BENCHMARK(BM_FileLayer)->Unit(benchmark::kMillisecond)->MinTime(2)->Repetitions(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const RatioReporter::Sample plain = reporter.Mean("BM_PlainCalls");
  const RatioReporter::Sample layer = reporter.Mean("BM_FileLayer");
  // A command-line filter can leave out either benchmark; the ratio is then skipped rather than
  // divided by zero.
  if (plain.count != 0 && layer.count != 0) {
    // For example, 110 ms against 100 ms prints 1.100 (+10.0%).
    std::printf("file layer / plain calls, write then read 256 MiB: real time %.3f (%+.1f%%), CPU time %.3f (%+.1f%%)\n",
                layer.real / plain.real, (layer.real / plain.real - 1) * 100, layer.cpu / plain.cpu,
                (layer.cpu / plain.cpu - 1) * 100);
  }
  benchmark::Shutdown();
  return 0;
}
