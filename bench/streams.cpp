// Block streams beside the cost of moving the same bytes: writing and reading
// a 64 MiB cube-sized stream beside memcpy of its bytes, and whole-stream
// encryption beside OpenSSL's AES-256-GCM over the same bytes. Prints the
// ratios at the end of the run. The stream's chunks are new buffers each time
// (allocation and first touch are part of writing; the pages of freed chunks
// come back from the small cache of large_pages.h as far as it holds them,
// the rest are fresh from the kernel); memcpy copies into a buffer already
// touched.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "platform/base/message.h"
#include "platform/encryption/key_manager.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/serialization/stream_factory.h"

namespace {

using namespace ZrSerialization;

// Compares block-stream work with the bare memory or cipher work on the same bytes. One cube
// stream, built on first use and kept for the whole run, feeds the read, copy and encryption
// benchmarks, while the write benchmark builds a new one in each iteration. The reporter collects
// a time for each benchmark under its function name as the runs finish, and main divides pairs of
// them afterwards. The names given to Ratio must therefore match the benchmark functions.
constexpr uint64_t kTarget = 64ull * 1024 * 1024;

// One row of a cube's data: key, count, value, member id and a caption.
void WriteRow(WriteBlockStream& stream, uint32_t row) {
  static const std::u16string kCaption = u"Region 0042 Q3";
  // StreamRead takes these five items back in the same order and with the same kinds, so both
  // lists must change together.
  stream.WriteInt32(static_cast<int32_t>(row));
  // Widening row before multiplying gives a 64-bit product; in 32 bits it would wrap from row
  // 4,396,078 on.
  stream.WriteInt64(int64_t{row} * 977);
  stream.WriteDouble(row * 0.25);
  stream.WriteGUID(GUID{row, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
  stream.WriteWideString(kCaption);
}

struct Cube {
  uint32_t rows = 0;
  BinaryCollection content;
  // Sizes the target buffer in Memcpy, so it must cover all buffers of content together.
  uint64_t bytes = 0;
};

// Writes rows until the stream holds 64 MiB.
std::unique_ptr<WriteBlockStream> WriteCube(uint32_t* rows) {
  auto stream = CreateSafeWriteBlockStream(nullptr, 1);
  stream->WriteVersion("1.0");
  stream->BeginBlock(1000);
  // The length is tested before each row, so the last row is written whole and may pass kTarget.
  // Rows are numbered from 0, which leaves row equal to their count.
  uint32_t row = 0;
  while (stream->GetLength() < kTarget) WriteRow(*stream, row++);
  stream->EndBlock();
  *rows = row;
  return stream;
}

// The static is filled by the first call; later calls return the same cube, which callers can only
// read.
const Cube& TheCube() {
  static const Cube cube = [] {
    Cube made;
    made.content = WriteCube(&made.rows)->TakeContentCollection();
    made.bytes = TotalSize(made.content);
    return made;
  }();
  return cube;
}

// Callers move from the result or encrypt it in place, which the const shared cube does not allow.
BinaryCollection Copy(const BinaryCollection& content) { return content; }

void StreamWrite(benchmark::State& state) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint32_t rows = 0;
    // Stream and content are destroyed at the end of the loop body, so releasing them is timed as
    // well.
    auto stream = WriteCube(&rows);
    BinaryCollection content = stream->TakeContentCollection();
    bytes = TotalSize(content);
    benchmark::DoNotOptimize(content.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

// Reads every row of the cube. With `newStrings` every caption becomes a new
// string (ReadWideString); else the captions are read into one string that
// the reader keeps (ReadWideStringInto), as a decoder that looks at each
// caption and moves on does, and as the memcpy beside it writes into one
// buffer it keeps.
void ReadCube(benchmark::State& state, bool newStrings) {
  const Cube& cube = TheCube();
  std::u16string caption;
  for (auto _ : state) {
    state.PauseTiming();
    BinaryCollection content = Copy(cube.content);
    state.ResumeTiming();
    // Opening checks the whole content; then every row is read.
    auto stream = ConvertBinaryCollection2ReadBlockStream(std::move(content));
    stream->ReadVersion();
    stream->ReadBlockHeader();
    int64_t sum = 0;
    for (uint32_t row = 0; row < cube.rows; ++row) {
      sum += stream->ReadInt32();
      sum += stream->ReadInt64();
      sum += static_cast<int64_t>(stream->ReadDouble());
      sum += stream->ReadGUID().Data1;
      if (newStrings) {
        sum += static_cast<int64_t>(stream->ReadWideString().size());
      } else {
        stream->ReadWideStringInto(caption);
        sum += static_cast<int64_t>(caption.size());
      }
    }
    stream->EndBlock();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(cube.bytes * state.iterations()));
}

void StreamRead(benchmark::State& state) { ReadCube(state, false); }
void StreamReadNewStrings(benchmark::State& state) { ReadCube(state, true); }

void Memcpy(benchmark::State& state) {
  const Cube& cube = TheCube();
  std::unique_ptr<uint8_t[]> target(new uint8_t[cube.bytes]);
  std::memset(target.get(), 0, cube.bytes);
  for (auto _ : state) {
    uint8_t* at = target.get();
    for (const auto& buffer : cube.content) {
      std::memcpy(at, buffer.GetData(), buffer.GetSize());
      at += buffer.GetSize();
    }
    benchmark::DoNotOptimize(target.get());
    // Makes the compiler treat the copied bytes as observed, so it cannot drop the copies.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(cube.bytes * state.iterations()));
}

struct KeyManagerReleaser {
  // The manager is given back through Release, not delete; the static owner below does this at
  // program exit.
  void operator()(KeyManager::KeyManager* manager) const { manager->Release(); }
};

KeyManager::KeyManager* TheKeyManager() {
  static std::unique_ptr<KeyManager::KeyManager, KeyManagerReleaser> manager = [] {
    const auto path = std::filesystem::temp_directory_path() / "bench-streams.key";
    {
      // The inner scope closes the file, so its bytes are flushed before CreateFromKeyFile opens
      // it.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 32; ++i) out.put(static_cast<char>(i * 13 + 1));
    }
    ::chmod(path.c_str(), 0600);
    KeyManager::KeyManager* raw = nullptr;
    ZrBase::Message error;
    if (FAILED(KeyManager::KeyManager::CreateFromKeyFile(path.string(), &raw, &error))) {
      std::cerr << error.GetFullTextUTF8() << "\n";
      std::abort();
    }
    std::filesystem::remove(path);
    return std::unique_ptr<KeyManager::KeyManager, KeyManagerReleaser>(raw);
  }();
  return manager.get();
}

void EncryptStream(benchmark::State& state) {
  const Cube& cube = TheCube();
  KeyManager::KeyManager* manager = TheKeyManager();
  for (auto _ : state) {
    state.PauseTiming();
    WriteBlockStream plain(Copy(cube.content));
    state.ResumeTiming();
    std::unique_ptr<WriteBlockStream> encrypted;
    // A run marked as failed is left out by RatioReporter, and its ratio then prints as 0.
    if (FAILED(ZrCOMShared::EncryptStream(manager, 0, nullptr, &plain, &encrypted))) state.SkipWithError("failed");
    benchmark::DoNotOptimize(encrypted.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(cube.bytes * state.iterations()));
}

void RawAesGcm(benchmark::State& state) {
  const Cube& cube = TheCube();
  const uint8_t key[32] = {1, 14, 27};
  const uint8_t nonce[12] = {9};
  for (auto _ : state) {
    state.PauseTiming();
    BinaryCollection content = Copy(cube.content);
    state.ResumeTiming();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce);
    int produced = 0;
    for (auto& buffer : content) {
      // Input and output are the same memory, as GCM keeps the length unchanged. All buffers pass
      // through one context and form a single message with one tag. The length parameter is an
      // int, which limits the size of one buffer.
      EVP_EncryptUpdate(context, buffer.GetData(), &produced, buffer.GetData(), static_cast<int>(buffer.GetSize()));
    }
    uint8_t tag[16];
    // GCM has no final block to write, so tag merely serves as the output pointer here. The real
    // tag can be fetched only after this call.
    EVP_EncryptFinal_ex(context, tag, &produced);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(context);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<int64_t>(cube.bytes * state.iterations()));
}

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamRead)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamReadNewStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(RawAesGcm)->Unit(benchmark::kMillisecond);
BENCHMARK(EncryptStream)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's processor time per iteration for the ratios (the
// machine may be shared, which stretches wall-clock times unevenly).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate rows such as means are skipped, and with repetitions the last run replaces
      // earlier ones. The time is in the benchmark's own unit, so two benchmarks can be divided
      // only while they share one, here milliseconds.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Ratio(const std::string& a, const std::string& b) const {
    const auto x = times_.find(a), y = times_.find(b);
    // Gives 0 when either benchmark has no stored time, for instance because a filter left it out,
    // or when the divisor is 0. Times of 30 and 10 give 3.
    return x == times_.end() || y == times_.end() || y->second == 0 ? 0 : x->second / y->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Cube& cube = TheCube();
  std::cout << "cube stream: " << cube.rows << " rows, " << cube.bytes << " bytes in " << cube.content.size()
            << " buffers\n";
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Speed beside memcpy (memcpy time / stream time; 1 is as fast), the aim
  // being 0.5 for writing and reading.
  const auto verdict = [](double speed) { return speed >= 0.5 ? " (aim 0.5: met)" : " (aim 0.5: not met)"; };
  const double write = reporter.Ratio("Memcpy", "StreamWrite");
  const double read = reporter.Ratio("Memcpy", "StreamRead");
  const double readNew = reporter.Ratio("Memcpy", "StreamReadNewStrings");
  std::cout << "stream write speed / memcpy: " << write << verdict(write) << "\n"
            << "stream read speed / memcpy: " << read << verdict(read) << "\n"
            << "stream read speed / memcpy, a new string per caption: " << readNew << verdict(readNew) << "\n"
            << "EncryptStream time / raw AES-256-GCM: " << reporter.Ratio("EncryptStream", "RawAesGcm") << "\n";
  benchmark::Shutdown();
  return 0;
}
