// Persisting and loading cubes of 1, 64 and 512 MiB through their cube and
// cube-info files, plain and with whole-stream encryption (key type 2),
// beside a plain write + fsync and a plain read of as many bytes. The last
// lines print module time / plain time for each size. Each size is measured
// with few iterations so that the default run stays short. Every benchmark
// builds what it needs itself, so they run in any order (also with
// --benchmark_enable_random_interleaving).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_inst.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "platform/log/log_sink.h"
#include "tests/support/cube_inst_scene.h"

namespace {

constexpr char kKey[] = "0123456789ABCDEF";
constexpr LONG kPlain = -3;
constexpr LONG kWholeStream = 2;

// The scene on drive B: under the working folder, for the whole run.
struct Run {
  ZrLog::RecordCapture quiet;
  CubeInstTest::Scene scene{u'B', std::filesystem::current_path().string()};
  Run() { scene.Host().Calls().SetLogging(false); }
};

CubeInstTest::Scene& TheScene() {
  static Run run;
  return run.scene;
}

// One cube of a size, loaded, with one instance per key type; kept until the
// next size is asked for, so only one size is in memory at a time.
struct SizedCube {
  explicit SizedCube(int64_t mebibytes) : mebibytes(mebibytes) {
    CubeInstTest::Scene& scene = TheScene();
    job = scene.Job(static_cast<uint64_t>(mebibytes << 20) / CubeHost::CubeTable::kRowBytes,
                    static_cast<uint64_t>(mebibytes));
    for (const LONG keyType : {kPlain, kWholeStream}) {
      const GUID id{static_cast<uint32_t>(mebibytes), static_cast<uint16_t>(keyType + 3), 0x4000, {0x80}};
      ZrCOM::ComPtr<CLYRCubeInst> cube = scene.NewCube(id);
      if (scene.WriteCubeFiles(*cube.Get(), id, job.Get(), keyType, kKey) != S_OK ||
          cube->Load(scene.ObjectSource(), 0, nullptr, nullptr, false) != S_OK) {
        std::abort();
      }
      cubes[keyType] = cube;
    }
    const GUID plainId = cubes[kPlain]->GetRecord().cubeInstanceId;
    const std::string cubeFile = scene.Root() + "/cubes/" + ZrBase::WideCharToUTF8(ZrBase::Guid2String(plainId)) + ".cube";
    bytes.resize(std::filesystem::file_size(cubeFile));
    std::ifstream(cubeFile, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The plain read finds its file whichever benchmark runs first.
    plainFile = scene.Root() + "/plain-" + std::to_string(mebibytes) + ".bin";
    std::ofstream(plainFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (std::filesystem::file_size(plainFile) != bytes.size()) std::abort();
  }
  ~SizedCube() { std::filesystem::remove(plainFile); }

  int64_t mebibytes;
  ZrCOM::ComPtr<CubeHost::ReportInstance> job;
  std::map<LONG, ZrCOM::ComPtr<CLYRCubeInst>> cubes;
  std::vector<unsigned char> bytes;  // the plain cube file, for the plain calls
  std::string plainFile;             // those bytes, written plainly
};

SizedCube& CubeOf(int64_t mebibytes) {
  static std::unique_ptr<SizedCube> current;
  if (!current || current->mebibytes != mebibytes) {
    current.reset();
    current = std::make_unique<SizedCube>(mebibytes);
  }
  return *current;
}

void BM_PlainWrite(benchmark::State& state) {
  SizedCube& cube = CubeOf(state.range(0));
  const std::string& path = cube.plainFile;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    for (size_t done = 0; done < cube.bytes.size();) {
      const ssize_t n = ::write(fd, cube.bytes.data() + done, cube.bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) std::abort();
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cube.bytes.size()));
}

void BM_PlainRead(benchmark::State& state) {
  SizedCube& cube = CubeOf(state.range(0));
  const std::string& path = cube.plainFile;
  std::vector<unsigned char> back(cube.bytes.size());
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (size_t done = 0; done < back.size();) {
      const ssize_t n = ::read(fd, back.data() + done, back.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * back.size()));
}

// Both files written again: the cube file through a temporary file, then the
// info file.
void BM_Persist(benchmark::State& state) {
  const LONG keyType = static_cast<LONG>(state.range(1));
  CLYRCubeInst& cube = *CubeOf(state.range(0)).cubes.at(keyType).Get();
  for (auto _ : state) {
    cube.ChangeStatus(CubeInstStatus::kInfoFileDirty | CubeInstStatus::kCubeFileDirty, 0);
    if (cube.Persist(keyType, kKey, nullptr, nullptr) != S_OK) state.SkipWithError("persist failed");
  }
}

// Dropping the data and loading them again from the cube file.
void BM_Load(benchmark::State& state) {
  const LONG keyType = static_cast<LONG>(state.range(1));
  CLYRCubeInst& cube = *CubeOf(state.range(0)).cubes.at(keyType).Get();
  ICLYRObjectSource* objects = TheScene().ObjectSource();
  for (auto _ : state) {
    LONG freed = 0;
    if (cube.Unload(&freed, keyType, kKey) != S_OK || cube.Load(objects, 0, nullptr, nullptr, false) != S_OK) {
      state.SkipWithError("load failed");
    }
  }
}

// Mean real time per iteration of each run, by its name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        seconds_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime() / 1e3;
      }
    }
  }
  double Seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

void Register() {
  for (const int64_t mebibytes : {1, 64, 512}) {
    const int64_t iterations = mebibytes == 1 ? 10 : mebibytes == 64 ? 3 : 1;
    auto measured = [iterations](benchmark::internal::Benchmark* b) {
      b->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    measured(benchmark::RegisterBenchmark("BM_PlainWrite", BM_PlainWrite)->Arg(mebibytes));
    measured(benchmark::RegisterBenchmark("BM_PlainRead", BM_PlainRead)->Arg(mebibytes));
    for (const LONG keyType : {kPlain, kWholeStream}) {
      measured(benchmark::RegisterBenchmark("BM_Persist", BM_Persist)->Args({mebibytes, keyType}));
      measured(benchmark::RegisterBenchmark("BM_Load", BM_Load)->Args({mebibytes, keyType}));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmodule / plain calls (real time):\n");
  for (const int64_t mebibytes : {1, 64, 512}) {
    const std::string size = "/" + std::to_string(mebibytes);
    const double write = reporter.Seconds("BM_PlainWrite" + size);
    const double read = reporter.Seconds("BM_PlainRead" + size);
    if (write <= 0 || read <= 0) continue;
    std::printf("%4lld MiB  plain write+fsync %8.1f ms, read %7.1f ms", static_cast<long long>(mebibytes),
                write * 1e3, read * 1e3);
    for (const LONG keyType : {kPlain, kWholeStream}) {
      const std::string name = size + "/" + std::to_string(keyType);
      std::printf(" | key type %2d: persist %.2fx, load %.2fx", static_cast<int>(keyType),
                  reporter.Seconds("BM_Persist" + name) / write, reporter.Seconds("BM_Load" + name) / read);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
