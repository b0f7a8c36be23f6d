// Persisting and loading cubes of 1, 64 and 512 MiB through their cube and
// cube-info files, plain and with whole-stream encryption (key type 2),
// beside a plain write + fsync and a plain read of as many bytes. The host
// stand-in's own work (encoding its table into one buffer on a persist;
// making its buffer, decoding and freeing it on a load; freeing the unloaded
// instance's table) is timed inside each call by the host's table-work clock
// and taken off, so the ratios are the module's part. (The same work timed
// apart, "host encode/decode apart", runs on memory the allocator has just
// freed and is much cheaper than inside a load, which gets fresh pages: it
// is printed, not taken off.) The last lines print plain time / module time
// for each size (1 is as fast), each the median over rounds that run every
// call in turn, with the verdict against the aims (persist 0.8, load 0.5,
// key type 2 persist 0.7 beside AES-256-GCM plus write+fsync), and the median
// milliseconds of every call. Each size is measured
// with few iterations so that the default run stays short. Every benchmark
// builds what it needs itself, so they run in any order (also with
// --benchmark_enable_random_interleaving).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "CubeServer/cube/cube_inst.h"
#include "host/cube_table.h"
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

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Writes `size` bytes to `path` anew and syncs it.
void WriteAndSync(const std::string& path, const unsigned char* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// The plain calls and the module's calls, one run each.
struct Steps {
  explicit Steps(SizedCube& cube)
      : cube(cube),
        table(CubeHost::CubeTable::Generate(
            7, static_cast<uint64_t>(cube.mebibytes << 20) / CubeHost::CubeTable::kRowBytes)),
        encoded(table.Encode()),
        back(cube.bytes.size()),
        sealed(cube.bytes.size() + 16) {}

  void PlainWrite() { WriteAndSync(cube.plainFile, cube.bytes.data(), cube.bytes.size()); }
  void PlainRead() {
    const int fd = ::open(cube.plainFile.c_str(), O_RDONLY | O_CLOEXEC);
    for (size_t done = 0; done < back.size();) {
      const ssize_t n = ::read(fd, back.data() + done, back.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  // AES-256-GCM over the cube file's bytes, then write + fsync of them.
  void PlainAesGcmWrite() {
    const uint8_t key[32] = {1, 14, 27};
    const uint8_t nonce[12] = {9};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce);
    int produced = 0;
    EVP_EncryptUpdate(context, sealed.data(), &produced, cube.bytes.data(), static_cast<int>(cube.bytes.size()));
    EVP_EncryptFinal_ex(context, sealed.data() + produced, &produced);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + cube.bytes.size());
    EVP_CIPHER_CTX_free(context);
    WriteAndSync(cube.plainFile, sealed.data(), sealed.size());
  }
  // Both files written again: the cube file through a temporary file, then
  // the info file.
  bool Persist(LONG keyType) {
    CLYRCubeInst& inst = *cube.cubes.at(keyType).Get();
    inst.ChangeStatus(CubeInstStatus::kInfoFileDirty | CubeInstStatus::kCubeFileDirty, 0);
    return inst.Persist(keyType, kKey, nullptr, nullptr) == S_OK;
  }
  // Dropping the data and loading them again from the cube file.
  bool Load(LONG keyType) {
    CLYRCubeInst& inst = *cube.cubes.at(keyType).Get();
    LONG freed = 0;
    return inst.Unload(&freed, keyType, kKey) == S_OK &&
           inst.Load(TheScene().ObjectSource(), 0, nullptr, nullptr, false) == S_OK;
  }
  // What the host does on a persist: its table encoded into one new buffer.
  void HostEncode() {
    std::vector<uint8_t> bytes = table.Encode();
    benchmark::DoNotOptimize(bytes.data());
  }
  // What the host does on a load besides the module's read into its buffer:
  // the buffer made, then the table decoded.
  bool HostDecode() {
    std::vector<uint8_t> bytes(encoded.size());
    benchmark::DoNotOptimize(bytes.data());
    CubeHost::CubeTable decoded;
    std::string error;
    const bool ok = CubeHost::CubeTable::Decode(encoded, decoded, error);
    benchmark::DoNotOptimize(decoded.ByteCount());
    return ok;
  }

  SizedCube& cube;
  const CubeHost::CubeTable table;
  const std::vector<uint8_t> encoded;
  std::vector<unsigned char> back;
  std::vector<unsigned char> sealed;
};

void BM_PlainWrite(benchmark::State& state) {
  Steps steps(CubeOf(state.range(0)));
  for (auto _ : state) steps.PlainWrite();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * steps.cube.bytes.size()));
}

void BM_PlainRead(benchmark::State& state) {
  Steps steps(CubeOf(state.range(0)));
  for (auto _ : state) steps.PlainRead();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * steps.cube.bytes.size()));
}

void BM_PlainAesGcmWrite(benchmark::State& state) {
  Steps steps(CubeOf(state.range(0)));
  for (auto _ : state) steps.PlainAesGcmWrite();
}

void BM_HostEncode(benchmark::State& state) {
  Steps steps(CubeOf(state.range(0)));
  for (auto _ : state) steps.HostEncode();
}

void BM_HostDecode(benchmark::State& state) {
  Steps steps(CubeOf(state.range(0)));
  for (auto _ : state) {
    if (!steps.HostDecode()) state.SkipWithError("decode failed");
  }
}

void BM_Persist(benchmark::State& state) {
  Steps steps(CubeOf(state.range(0)));
  for (auto _ : state) {
    if (!steps.Persist(static_cast<LONG>(state.range(1)))) state.SkipWithError("persist failed");
  }
}

void BM_Load(benchmark::State& state) {
  Steps steps(CubeOf(state.range(0)));
  for (auto _ : state) {
    if (!steps.Load(static_cast<LONG>(state.range(1)))) state.SkipWithError("load failed");
  }
}

// The ratios, each the median over rounds that run every call once in turn,
// so a slow moment of the shared disk stretches one round, not one side:
// plain time / the module's part (the host's encode or decode taken off).
struct RoundRatios {
  double persistPlain = 0;
  double persistWholeStream = 0;
  double loadPlain = 0;
  size_t rounds = 0;
  // Median milliseconds of each call, in the order the rounds run them.
  std::vector<std::pair<std::string, double>> steps;
};

std::map<int64_t, RoundRatios>& Ratios() {
  static std::map<int64_t, RoundRatios> ratios;
  return ratios;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_RatiosInRounds(benchmark::State& state) {
  Steps steps(CubeOf(state.range(0)));
  std::vector<double> persistPlain;
  std::vector<double> persistWholeStream;
  std::vector<double> loadPlain;
  std::map<std::string, std::vector<double>> byStep;
  std::vector<std::string> order;
  const auto record = [&](const std::string& name, double seconds) {
    if (byStep.find(name) == byStep.end()) order.push_back(name);
    byStep[name].push_back(seconds);
  };
  const auto timed = [&](const char* name, auto&& call) {
    const Clock::time_point start = Clock::now();
    if (!call()) std::abort();
    const double seconds = Seconds(start);
    record(name, seconds);
    return seconds;
  };
  // A module call's time without the host's table work inside it.
  const auto modulePart = [&](const char* name, auto&& call) {
    const uint64_t hostBefore = CubeHost::TableWorkClock::Nanoseconds();
    const double seconds = timed(name, call);
    const double host = static_cast<double>(CubeHost::TableWorkClock::Nanoseconds() - hostBefore) / 1e9;
    record(std::string(name) + " (host's part)", host);
    return seconds - host;
  };
  for (auto _ : state) {
    const double write = timed("write+fsync", [&] { return steps.PlainWrite(), true; });
    const double persist = modulePart("persist", [&] { return steps.Persist(kPlain); });
    timed("host encode apart", [&] { return steps.HostEncode(), true; });
    const double sealedWrite = timed("gcm+write+fsync", [&] { return steps.PlainAesGcmWrite(), true; });
    const double persistSealed = modulePart("persist kt2", [&] { return steps.Persist(kWholeStream); });
    const double read = timed("read", [&] { return steps.PlainRead(), true; });
    const double load = modulePart("unload+load", [&] { return steps.Load(kPlain); });
    timed("host decode apart", [&] { return steps.HostDecode(); });
    persistPlain.push_back(write / std::max(persist, 1e-9));
    persistWholeStream.push_back(sealedWrite / std::max(persistSealed, 1e-9));
    loadPlain.push_back(read / std::max(load, 1e-9));
  }
  RoundRatios& ratios = Ratios()[state.range(0)];
  ratios.persistPlain = Median(persistPlain);
  ratios.persistWholeStream = Median(persistWholeStream);
  ratios.loadPlain = Median(loadPlain);
  ratios.rounds = persistPlain.size();
  ratios.steps.clear();
  for (const std::string& name : order) ratios.steps.emplace_back(name, Median(byStep[name]) * 1e3);
  state.counters["persist"] = ratios.persistPlain;
  state.counters["persist_kt2"] = ratios.persistWholeStream;
  state.counters["load"] = ratios.loadPlain;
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
    measured(benchmark::RegisterBenchmark("BM_PlainAesGcmWrite", BM_PlainAesGcmWrite)->Arg(mebibytes));
    measured(benchmark::RegisterBenchmark("BM_HostEncode", BM_HostEncode)->Arg(mebibytes));
    measured(benchmark::RegisterBenchmark("BM_HostDecode", BM_HostDecode)->Arg(mebibytes));
    for (const LONG keyType : {kPlain, kWholeStream}) {
      measured(benchmark::RegisterBenchmark("BM_Persist", BM_Persist)->Args({mebibytes, keyType}));
      measured(benchmark::RegisterBenchmark("BM_Load", BM_Load)->Args({mebibytes, keyType}));
    }
    const int64_t rounds = mebibytes == 1 ? 15 : mebibytes == 64 ? 11 : 3;
    benchmark::RegisterBenchmark("BM_RatiosInRounds", BM_RatiosInRounds)
        ->Arg(mebibytes)
        ->Iterations(rounds)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nplain calls / module's part (median over rounds; the host's table work inside each call taken off; "
              "1 is as fast):\n");
  const auto verdict = [](double ratio, double aim) { return ratio >= aim ? "met" : "not met"; };
  for (const auto& [mebibytes, r] : Ratios()) {
    std::printf("%4lld MiB, %zu rounds: persist %.2fx (aim 0.8: %s), load %.2fx (aim 0.5: %s), key type 2 persist "
                "%.2fx beside AES-256-GCM + write + fsync (aim 0.7: %s)\n",
                static_cast<long long>(mebibytes), r.rounds, r.persistPlain, verdict(r.persistPlain, 0.8), r.loadPlain,
                verdict(r.loadPlain, 0.5), r.persistWholeStream, verdict(r.persistWholeStream, 0.7));
    std::printf("          median ms:");
    for (const auto& [name, milliseconds] : r.steps) std::printf(" %s %.3f,", name.c_str(), milliseconds);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}

// ---------------------------------------------------------------------------
// Export and import of a cube on disk beside a plain copy of the same two
// files (each file copied and synced): every iteration runs both, so the
// counter "vs_plain_copy" (plain copy time / module time, the median over
// the iterations; 1 is as fast, the aim is 0.8 or more) compares them in the
// same run. Export copies the cube
// file and writes a plain info file into an exchange folder; import reads
// that info file into a fresh instance and copies the cube file back into
// the cube folder under a temporary name. "cubes" cubes are moved per
// iteration, so the cost per cube shows as the count grows.
namespace {

// Copies a file and syncs the copy: what a plain copy of a cube's file costs.
void PlainCopy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  const int fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// `count` filed (not loaded) plain cubes of `mebibytes` each, with the
// exchange folder they are exported to.
struct FiledCubes {
  FiledCubes(int64_t mebibytes, int64_t count) {
    CubeInstTest::Scene& scene = TheScene();
    ZrCOM::ComPtr<CubeHost::ReportInstance> job =
        scene.Job(static_cast<uint64_t>(mebibytes << 20) / CubeHost::CubeTable::kRowBytes, 7);
    std::filesystem::create_directories(scene.Root() + "/cubes/exchange");
    std::filesystem::create_directories(scene.Root() + "/cubes/plain");
    for (int64_t n = 0; n < count; ++n) {
      const GUID id{0xE0000000u + static_cast<uint32_t>(n), static_cast<uint16_t>(mebibytes), 0x4000, {0x81}};
      ZrCOM::ComPtr<CLYRCubeInst> writer = scene.NewCube(id);
      if (scene.WriteCubeFiles(*writer.Get(), id, job.Get(), kPlain, kKey) != S_OK) std::abort();
      ZrCOM::ComPtr<CLYRCubeInst> filed = scene.NewCube(id);
      if (filed->LoadCubeInfo(scene.Folder()) != S_OK) std::abort();
      cubes.push_back(filed);
      const std::string hex = ZrBase::WideCharToUTF8(ZrBase::Guid2String(id));
      names.push_back(hex);
    }
  }
  std::string Native(const std::string& relative) const { return TheScene().Root() + "/cubes/" + relative; }

  std::vector<ZrCOM::ComPtr<CLYRCubeInst>> cubes;
  std::vector<std::string> names;  // GUID text of each cube
};

void BM_ExportBesidePlainCopy(benchmark::State& state) {
  FiledCubes filed(state.range(0), state.range(1));
  const std::u16string exchange = TheScene().Folder() + u"\\exchange";
  std::vector<double> ratios;
  double plain = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (const std::string& hex : filed.names) {
      PlainCopy(filed.Native(hex + ".cube"), filed.Native("plain/" + hex + ".cube"));
      PlainCopy(filed.Native(hex + "_info.cube"), filed.Native("plain/" + hex + "_info.cube"));
    }
    plain = Seconds(start);
    start = Clock::now();
    for (const auto& cube : filed.cubes) {
      if (cube->Export(exchange, nullptr, 0) != S_OK) state.SkipWithError("export failed");
    }
    const double took = Seconds(start);
    ratios.push_back(took > 0 ? plain / took : 0);
    state.SetIterationTime(took);
  }
  state.counters["vs_plain_copy"] = Median(ratios);
}

void BM_ImportBesidePlainCopy(benchmark::State& state) {
  FiledCubes filed(state.range(0), state.range(1));
  const std::u16string exchange = TheScene().Folder() + u"\\exchange";
  for (const auto& cube : filed.cubes) {
    if (cube->Export(exchange, nullptr, 0) != S_OK) std::abort();
  }
  std::vector<double> ratios;
  double plain = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (const std::string& hex : filed.names) {
      PlainCopy(filed.Native("exchange/" + hex + ".cube"), filed.Native("plain/" + hex + ".cube"));
      PlainCopy(filed.Native("exchange/" + hex + "_info.cube"), filed.Native("plain/" + hex + "_info.cube"));
    }
    plain = Seconds(start);
    std::vector<std::u16string> staged(filed.names.size());
    start = Clock::now();
    for (size_t n = 0; n < filed.names.size(); ++n) {
      const std::u16string hex = ZrBase::UTF8ToWideChar(filed.names[n]);
      ZrCOM::ComPtr<CLYRCubeInst> fresh = TheScene().NewCube(GUID_NULL);
      if (fresh->Import(exchange + u"\\" + hex + u"_info.cube", TheScene().Folder(), nullptr, nullptr, {}, nullptr,
                        exchange + u"\\" + hex + u".cube", nullptr, nullptr, nullptr, nullptr, &staged[n]) != S_OK) {
        state.SkipWithError("import failed");
      }
    }
    const double took = Seconds(start);
    ratios.push_back(took > 0 ? plain / took : 0);
    state.SetIterationTime(took);
    for (const std::u16string& path : staged) std::filesystem::remove(TheScene().Root() + "/cubes/" + ZrBase::WideCharToUTF8(path.substr(path.find_last_of(u'\\') + 1)));
  }
  state.counters["vs_plain_copy"] = Median(ratios);
}

const bool kExchangeRegistered = [] {
  for (const auto& [mebibytes, count] : {std::pair<int64_t, int64_t>{1, 1}, {1, 16}, {64, 1}}) {
    const int64_t iterations = mebibytes == 1 ? 10 : 3;
    for (auto* benchmark : {benchmark::RegisterBenchmark("BM_ExportBesidePlainCopy", BM_ExportBesidePlainCopy),
                            benchmark::RegisterBenchmark("BM_ImportBesidePlainCopy", BM_ImportBesidePlainCopy)}) {
      benchmark->Args({mebibytes, count})->ArgNames({"MiB", "cubes"})->Iterations(iterations)->UseManualTime()->Unit(
          benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
