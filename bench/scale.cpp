// How the cost of each operation grows with the number of cubes: every row at
// 1,000, 10,000 and 100,000 cubes (--sizes), each beside its anchor measured
// in the same run, with the ratio to the anchor and to the row's cost at the
// first size. Prints one table at the end, then whether the finds at 8
// threads reach their goal (the anchor's rate at the last size, half their
// own rate at the first).
//
//   finds        the pool table (cube id -> entry) and the look-up table
//                (definition id -> item) at the default bucket exponent, 1
//                and 8 threads, against an LRU cache with 64 shards over the
//                same keys (CUBESERVER_HAVE_ROCKSDB; without it no anchor);
//                each rate the median of three runs
//   reservation  one reservation that must swap a cube out, with every other
//                cube loaded; anchor: its cost at the first size
//   component    through the module's shared library as a host loads it:
//                cube reports executed and published; views through the
//                request road with 1 and 8 threads (anchor: 1 thread; each
//                rate the median of three runs, taken in turn); the
//                shut-down after publishing; a restart's restore at start-up
//                (component Init; anchor: reading the same index and cube-info
//                files whole); the shut-down right after it, when every cube
//                is persisted and unchanged (anchor: the restore), with the
//                cube and cube-info files it wrote; the same after two views
//                of each of 1 % of the cubes (anchor: the cubes viewed); the
//                heap bytes in use per pooled cube, unloaded (the restore's
//                growth) and loaded (publishing's, host stand-in included)
//
// Options: --sizes 1000,10000,100000  --component-sizes (default: --sizes)
//          --finds N (per thread)  --views N (per thread)  --reservations N
//          --folder DIR (default /dev/shm when it exists, else /tmp: on a
//          memory file system the flushes cost nothing, so the rows show the
//          module's own cost rather than the disk's)
// Each step is bounded by its count; nothing here runs for a fixed time.
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/full_project.h"
#include "bench/ratio_table.h"
#include "bench/view_support.h"
#include "bench/whole_file_reads.h"
#include "CubeServer/manager/tables/cube_lookup_item.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "CubeServer/manager/tables/pool_entry.h"
#include "CubeServer/manager/tables/rc_hash_table.h"
#include "host/loaded_module.h"
#include "host/main_job.h"

#if defined(CUBESERVER_HAVE_ROCKSDB) && __has_include(<rocksdb/cache.h>)
#include <rocksdb/cache.h>
#define BENCH_WITH_LRU_CACHE 1
#endif

namespace {

namespace fs = std::filesystem;
using BenchSupport::Clock;
using BenchSupport::Seconds;

constexpr uint32_t kDefaultBits = 3;
constexpr int kManyThreads = 8;

struct Options {
  std::vector<uint32_t> sizes{1000, 10000, 100000};
  std::vector<uint32_t> componentSizes;
  int64_t findsPerThread = 400000;
  int64_t viewsPerThread = 2000;
  int64_t reservations = 2000;
  std::string folder = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
};

using BenchSupport::ParseSizes;

bool ParseOptions(int argc, char** argv, Options& options) {
  bool componentGiven = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--sizes") {
      options.sizes = ParseSizes(value);
    } else if (name == "--component-sizes") {
      options.componentSizes = ParseSizes(value);
      componentGiven = true;
    } else if (name == "--finds") {
      options.findsPerThread = std::stoll(value);
    } else if (name == "--views") {
      options.viewsPerThread = std::stoll(value);
    } else if (name == "--reservations") {
      options.reservations = std::stoll(value);
    } else if (name == "--folder") {
      options.folder = value;
    } else {
      return false;
    }
  }
  if (argc % 2 == 0) return false;
  if (!componentGiven) options.componentSizes = options.sizes;
  return !options.sizes.empty();
}

using BenchSupport::Row;
using Table = BenchSupport::RatioTable;

// ---- finds ------------------------------------------------------------

const std::vector<GUID>& Keys(size_t count) {
  static std::map<size_t, std::vector<GUID>> made;
  std::vector<GUID>& keys = made[count];
  if (keys.empty()) {
    keys.resize(count);
    for (GUID& key : keys) CoCreateGuid(&key);
  }
  return keys;
}

// Finds per second over `threads` threads, each walking the keys from its
// own start with a stride prime to the count. find(key) is false for a miss.
double FindRate(size_t count, int threads, int64_t perThread, const std::function<bool(const GUID&)>& find) {
  const std::vector<GUID>& keys = Keys(count);
  std::atomic<int64_t> missed{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      size_t at = (static_cast<size_t>(t) * 7919) % count;
      int64_t misses = 0;
      ++ready;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int64_t i = 0; i < perThread; ++i) {
        if (!find(keys[at])) ++misses;
        at = (at + 104729) % count;
      }
      missed += misses;
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& worker : workers) worker.join();
  const double spent = Seconds(start);
  if (missed.load() != 0) std::fprintf(stderr, "bench_scale: %lld finds missed\n", static_cast<long long>(missed.load()));
  return static_cast<double>(perThread) * threads / spent;
}

double MedianOfThree(double rates[3]) {
  std::sort(rates, rates + 3);
  return rates[1];
}

// The median of three runs of FindRate: one run on a shared machine can
// land on a busy moment.
double MedianFindRate(size_t count, int threads, int64_t perThread, const std::function<bool(const GUID&)>& find) {
  double rates[3];
  for (double& rate : rates) rate = FindRate(count, threads, perThread, find);
  return MedianOfThree(rates);
}

using PoolTable = RCHashTable<CubeInfo, GUID, LYRIDHashFunction, ZrSynch::LockCategory::kPoolBucket>;
using LookupTable = RCHashTable<CubeLKUPItem, CubeLKUPKey, CubeLKUPHashFun, ZrSynch::LockCategory::kLookupBucket>;

template <class TableType, class Make>
ZrBase::SmartPtrI<TableType> FilledTable(size_t count, Make make) {
  auto table = MakeCounted<TableType>(static_cast<int32_t>(1u << kDefaultBits), kDefaultBits, nullptr);
  for (const GUID& key : Keys(count)) table->Insert(make(key).Get(), key);
  return table;
}

template <class TableType>
std::function<bool(const GUID&)> TableFinder(TableType& table) {
  return [&table](const GUID& key) {
    auto* found = table.Find(key);
    if (found == nullptr) return false;
    found->Release();
    return true;
  };
}

#if defined(BENCH_WITH_LRU_CACHE)
struct Cache {
  explicit Cache(size_t count) {
    rocksdb::LRUCacheOptions options;
    options.capacity = 2 * count;
    options.num_shard_bits = 6;
    options.metadata_charge_policy = rocksdb::kDontChargeCacheMetadata;
    cache = rocksdb::NewLRUCache(options);
    for (const GUID& key : Keys(count)) {
      cache->Insert(Slice(key), new GUID(key), 1, [](const rocksdb::Slice&, void* value) { delete static_cast<GUID*>(value); });
    }
  }
  static rocksdb::Slice Slice(const GUID& key) { return rocksdb::Slice(reinterpret_cast<const char*>(&key), sizeof key); }
  bool Find(const GUID& key) {
    rocksdb::Cache::Handle* handle = cache->Lookup(Slice(key));
    if (handle == nullptr) return false;
    cache->Release(handle);
    return true;
  }
  std::shared_ptr<rocksdb::Cache> cache;
};
#endif

void MeasureFinds(const Options& options, uint32_t count, Table& table) {
  const std::string anchorName = "LRU cache, 64 shards, same keys and threads";
  auto pool = FilledTable<PoolTable>(count, [](const GUID&) { return MakeCounted<CubeInfo>(); });
  auto lookup = FilledTable<LookupTable>(count, [](const GUID& key) { return MakeCounted<CubeLKUPItem>(key); });
#if defined(BENCH_WITH_LRU_CACHE)
  Cache cache(count);
#endif
  for (int threads : {1, kManyThreads}) {
    const std::string suffix = threads == 1 ? ", 1 thread" : ", " + std::to_string(threads) + " threads";
    Row& poolRow = table.Get("pool finds by id" + suffix, "M/s", true, anchorName);
    Row& lookupRow = table.Get("look-up finds by definition" + suffix, "M/s", true, anchorName);
    poolRow.value[count] = MedianFindRate(count, threads, options.findsPerThread, TableFinder(*pool)) / 1e6;
    lookupRow.value[count] = MedianFindRate(count, threads, options.findsPerThread, TableFinder(*lookup)) / 1e6;
#if defined(BENCH_WITH_LRU_CACHE)
    const double anchor =
        MedianFindRate(count, threads, options.findsPerThread, [&](const GUID& key) { return cache.Find(key); }) / 1e6;
    poolRow.anchor[count] = anchor;
    lookupRow.anchor[count] = anchor;
#endif
  }
}

// The goal of the finds at 8 threads: at the last size at least the anchor's
// rate, and at least half their own rate at the first size.
void PrintFindVerdicts(const std::vector<uint32_t>& sizes, Table& table) {
  if (sizes.size() < 2) return;
  const uint32_t first = sizes.front();
  const uint32_t last = sizes.back();
  const std::string anchorName = "LRU cache, 64 shards, same keys and threads";
  for (const char* what : {"pool finds by id", "look-up finds by definition"}) {
    const Row& row = table.Get(std::string(what) + ", " + std::to_string(kManyThreads) + " threads", "M/s", true, anchorName);
    if (row.value.count(first) == 0 || row.value.count(last) == 0 || row.value.at(first) <= 0) continue;
    const double growth = row.value.at(last) / row.value.at(first);
    const auto anchor = row.anchor.find(last);
    const bool anchored = anchor != row.anchor.end() && anchor->second > 0;
    const double toAnchor = anchored ? row.value.at(last) / anchor->second : 0;
    std::printf("%s, %d threads, %u cubes: ", what, kManyThreads, last);
    if (anchored) std::printf("%.2fx the LRU cache (goal >= 1.0), ", toAnchor);
    std::printf("%.2fx of %u cubes (goal >= 0.5): %s\n", growth, first,
                !anchored ? "no anchor" : toAnchor >= 1.0 && growth >= 0.5 ? "met" : "not met");
  }
}

// ---- the swapping reservation ------------------------------------------

// Microseconds per reservation that unloads the least recently used cube.
double ReservationMicros(uint32_t count, int64_t reservations) {
  BenchSupport::FilledProject project = BenchSupport::FillProject(count);
  std::vector<ZrCOM::ComPtr<CLYRCubeInst>>& cubes = project.cubes;
  size_t next = count;
  const auto reserve = [&] {
    CLYRCubeInst* cube = cubes[next].Get();
    if (project.manager->ReserveMemUsage(cube, true) != S_OK) return false;
    cube->ChangeStatus(CubeInstStatus::kLoaded, 0);
    next = (next + 1) % cubes.size();
    return true;
  };
  for (int i = 0; i < 10; ++i) reserve();  // warm
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < reservations; ++i) {
    if (!reserve()) {
      std::fprintf(stderr, "bench_scale: a reservation was refused\n");
      return 0;
    }
  }
  return Seconds(start) * 1e6 / static_cast<double>(reservations);
}

// ---- the component -------------------------------------------------------

constexpr uint64_t kRowsPerCube = 4;

// The heap bytes in use: unlike the resident size it does not hide what
// reuses memory that earlier steps gave back.
int64_t HeapBytesInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

// Reads every index and cube-info file of the folder whole; their count.
size_t ReadIndexAndInfoFiles(const fs::path& folder) {
  return BenchSupport::ReadFilesWhole(folder, [](const std::string& name) {
    return BenchSupport::NameEndsWith(name, ".idx") || BenchSupport::NameEndsWith(name, "_info.cube");
  });
}

// The modification times of the cube and cube-info files.
std::map<std::string, int64_t> CubeFileTimes(const fs::path& folder) {
  std::map<std::string, int64_t> times;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".cube") != 0) continue;
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0) continue;
    times[name] = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  }
  return times;
}

size_t ChangedFiles(const std::map<std::string, int64_t>& before, const std::map<std::string, int64_t>& after) {
  size_t changed = 0;
  for (const auto& [name, time] : after) {
    const auto was = before.find(name);
    if (was == before.end() || was->second != time) ++changed;
  }
  return changed;
}

// Views per second over `threads` threads; views made before the timing,
// each thread its own, as a host's request thread makes the objects of the
// requests it serves.
double ViewRate(ICLYRProcess& process, CubeHost::Host& host, const std::vector<CubeHost::CubeReport>& reports,
                const std::vector<CubeHost::UserSessionFields>& users, int threads, int64_t perThread) {
  std::vector<std::vector<BenchSupport::View>> views(static_cast<size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      views[static_cast<size_t>(t)] = BenchSupport::MakeViews(host, reports, users, t, perThread, 104729, 7919);
      ++ready;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (BenchSupport::View& view : views[static_cast<size_t>(t)]) process.Process(nullptr, view.job.Get());
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& worker : workers) worker.join();
  const double spent = Seconds(start);
  size_t unlinked = 0;
  for (const auto& mine : views) {
    for (const BenchSupport::View& view : mine) unlinked += view.instance->LinkedCubeInstanceId() == view.cubeId ? 0 : 1;
  }
  if (unlinked != 0) std::fprintf(stderr, "bench_scale: %zu views were not linked to their cube\n", unlinked);
  return static_cast<double>(perThread) * threads / spent;
}

// Work of the same length per thread that shares nothing, on 1 and on 8
// threads: how many times one thread's rate this machine gives 8 threads at
// the moment, so that the views' ratio can be read beside it on a shared
// machine. Each thread sums a fixed series.
double IndependentWorkRatio() {
  const auto rate = [](int threads) {
    std::vector<std::thread> workers;
    const Clock::time_point start = Clock::now();
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([] {
        volatile uint64_t sum = 0;
        for (uint64_t i = 0; i < 50'000'000; ++i) sum = sum + i * i;
      });
    }
    for (std::thread& worker : workers) worker.join();
    return threads / Seconds(start);
  };
  const double one = rate(1);
  return rate(kManyThreads) / one;
}

std::unique_ptr<CubeHost::Host> MakeHost(const fs::path& folder, uint32_t count) {
  const std::string settings = (folder / "project.settings").string();
  {
    std::ofstream out(settings);
    out << "39 = " << (folder / "cubes").string() << "\n37 = " << 10 * count + 1000 << "\n";
  }
  std::unique_ptr<CubeHost::Host> host;
  std::string error;
  if (FAILED(CubeHost::Host::Create(CubeHost::MainJobHostOptions(settings), host, error))) {
    std::fprintf(stderr, "bench_scale: no host: %s\n", error.c_str());
    return nullptr;
  }
  host->Calls().SetLogging(false);
  return host;
}

void Say(const char* step, uint32_t count, double seconds) {
  std::fprintf(stderr, "bench_scale: %u cubes: %s in %.3f s\n", count, step, seconds);
}

bool MeasureComponent(const Options& options, CubeHost::LoadedModule& module, const fs::path& root, uint32_t count,
                      Table& table) {
  const fs::path folder = root / std::to_string(count);
  fs::create_directories(folder);
  const std::vector<CubeHost::UserSessionFields> users = CubeHost::MainJobUsers();
  std::vector<CubeHost::CubeReport> reports;
  fs::path projectFolder;
  {
    std::unique_ptr<CubeHost::Host> host = MakeHost(folder, count);
    CubeHost::ComponentSession session;
    if (!host || FAILED(session.Create(module)) || FAILED(session.Init(*host))) return false;
    projectFolder = CubeHost::ProjectFolder(*host);
    const int64_t heapBefore = HeapBytesInUse();
    CubeHost::JobSize size;
    size.cubes = count;
    size.rows = kRowsPerCube;
    Clock::time_point start = Clock::now();
    if (!CubeHost::ExecuteCubeReports(*session.Process(), *host, size, users, reports, [](const std::string&) {})) {
      std::fprintf(stderr, "bench_scale: not every cube report of %u was published\n", count);
      return false;
    }
    table.Get("publish (execute a cube report)", "ms/cube", false, "").value[count] = Seconds(start) * 1e3 / count;
    Say("published", count, Seconds(start));
    table.Get("heap bytes per cube, loaded (host's included)", "bytes", false, "").value[count] =
        static_cast<double>(HeapBytesInUse() - heapBefore) / count;

    // Each rate the median of three runs, the 1-thread and 8-thread runs in
    // turn: a busy moment (of the machine, or of the backup thread
    // persisting the cubes just published) then weighs on neither alone.
    double ones[3], manys[3];
    for (int run = 0; run < 3; ++run) {
      ones[run] = ViewRate(*session.Process(), *host, reports, users, 1, options.viewsPerThread);
      manys[run] = ViewRate(*session.Process(), *host, reports, users, kManyThreads, options.viewsPerThread);
    }
    const double one = MedianOfThree(ones);
    const double many = MedianOfThree(manys);
    Row& oneRow = table.Get("views through the request road, 1 thread", "k/s", true, "");
    oneRow.value[count] = one / 1e3;
    Row& manyRow = table.Get("views through the request road, 8 threads", "k/s", true, "the same views on 1 thread");
    manyRow.value[count] = many / 1e3;
    manyRow.anchor[count] = one / 1e3;
    Row& machineRow = table.Get("  independent work, 8 threads (the machine's own)", "x", true, "1 thread");
    machineRow.value[count] = IndependentWorkRatio();

    start = Clock::now();
    session.Uninit();
    table.Get("shut-down after publishing (writes every cube)", "s", false, "").value[count] = Seconds(start);
    Say("shut down after publishing", count, Seconds(start));
  }

  const Clock::time_point rawStart = Clock::now();
  const size_t files = ReadIndexAndInfoFiles(projectFolder);
  const double raw = Seconds(rawStart);
  std::fprintf(stderr, "bench_scale: %u cubes: read %zu index and cube-info files in %.3f s\n", count, files, raw);

  std::unique_ptr<CubeHost::Host> host = MakeHost(folder, count);
  if (!host) return false;
  CubeHost::RegisterDefinitions(*host, reports);
  CubeHost::ComponentSession session;
  if (FAILED(session.Create(module))) return false;
  const int64_t heapBefore = HeapBytesInUse();
  Clock::time_point start = Clock::now();
  if (FAILED(session.Init(*host))) return false;
  const double restore = Seconds(start);
  Say("restored", count, restore);
  Row& restoreRow = table.Get("restore at start-up (component Init)", "s", false, "reading its index and info files");
  restoreRow.value[count] = restore;
  restoreRow.anchor[count] = raw;
  table.Get("heap bytes per cube, unloaded (after restore)", "bytes", false, "").value[count] =
      static_cast<double>(HeapBytesInUse() - heapBefore) / count;

  const std::map<std::string, int64_t> before = CubeFileTimes(projectFolder);
  start = Clock::now();
  session.Uninit();
  const double shutdown = Seconds(start);
  Say("shut down unchanged", count, shutdown);
  Row& shutdownRow = table.Get("shut-down of unchanged persisted cubes", "s", false, "the restore");
  shutdownRow.value[count] = shutdown;
  shutdownRow.anchor[count] = restore;
  table.Get("  cube and cube-info files it wrote", "files", false, "").value[count] =
      static_cast<double>(ChangedFiles(before, CubeFileTimes(projectFolder)));

  // Once more, with two views of each of the first 1 % of the cubes (the
  // first pages it in, the second is a hit): their hits change their cube
  // infos, and only those are written.
  std::unique_ptr<CubeHost::Host> again = MakeHost(folder, count);
  if (!again) return false;
  CubeHost::RegisterDefinitions(*again, reports);
  CubeHost::ComponentSession viewed;
  if (FAILED(viewed.Create(module)) || FAILED(viewed.Init(*again))) return false;
  const size_t touched = std::max<size_t>(1, count / 100);
  const std::vector<CubeHost::CubeReport> first(reports.begin(), reports.begin() + static_cast<ptrdiff_t>(touched));
  // A backup the views request may write them before the shut-down: the
  // files are counted from the restore on.
  const std::map<std::string, int64_t> beforeViewed = CubeFileTimes(projectFolder);
  size_t linked = 0;
  for (BenchSupport::View& view : BenchSupport::MakeViews(*again, first, users, 0, 2 * static_cast<int64_t>(touched), 1, 0)) {
    const HRESULT hr = viewed.Process()->Process(nullptr, view.job.Get());
    if (view.instance->LinkedCubeInstanceId() == view.cubeId) {
      ++linked;
    } else if (linked == 0) {
      std::fprintf(stderr, "bench_scale: a view after the restart answered 0x%08X unlinked\n", static_cast<unsigned>(hr));
    }
  }
  if (linked != 2 * touched) std::fprintf(stderr, "bench_scale: %zu of %zu views were linked\n", linked, 2 * touched);
  start = Clock::now();
  viewed.Uninit();
  Say("shut down after 1 % were viewed", count, Seconds(start));
  Row& viewedRow = table.Get("shut-down after 1 % of the cubes were viewed", "s", false, "the restore");
  viewedRow.value[count] = Seconds(start);
  viewedRow.anchor[count] = restore;
  Row& writtenRow = table.Get("  cube and cube-info files written since the restore", "files", false, "the cubes viewed");
  writtenRow.value[count] = static_cast<double>(ChangedFiles(beforeViewed, CubeFileTimes(projectFolder)));
  writtenRow.anchor[count] = static_cast<double>(touched);
  return true;
}

// The views' goals in plain words: 8 threads at least 4x one thread at every
// size, and the 8-thread rate at the last size at least half of the first.
void PrintViewGoals(Table& table) {
  Row& one = table.Get("views through the request road, 1 thread", "k/s", true, "");
  Row& many = table.Get("views through the request road, 8 threads", "k/s", true, "the same views on 1 thread");
  if (many.value.empty()) return;
  bool scaled = true;
  std::printf("\nviews through the request road, 8 threads over 1 thread:");
  for (const auto& [size, rate] : many.value) {
    const double ratio = one.value[size] > 0 ? rate / one.value[size] : 0.0;
    scaled = scaled && ratio >= 4.0;
    std::printf(" %.2fx at %u", ratio, size);
  }
  std::printf(" (goal >= 4x: %s)\n", scaled ? "met" : "not met");
  Row& machine = table.Get("  independent work, 8 threads (the machine's own)", "x", true, "1 thread");
  std::printf("  the machine gave independent work on 8 threads:");
  for (const auto& [size, ratio] : machine.value) std::printf(" %.2fx at %u", ratio, size);
  std::printf(" (8x on an idle machine of 8 or more cores)\n");
  const auto first = many.value.begin();
  const auto last = std::prev(many.value.end());
  if (first != last && first->second > 0) {
    const double kept = last->second / first->second;
    std::printf("views through the request road, 8 threads at %u over %u cubes: %.2fx (goal >= 0.5x: %s)\n",
                last->first, first->first, kept, kept >= 0.5 ? "met" : "not met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_scale [--sizes 1000,10000,100000] [--component-sizes LIST] [--finds N] [--views N] "
                 "[--reservations N] [--folder DIR]\n");
    return 2;
  }
  Table table;
  for (uint32_t count : options.sizes) {
    MeasureFinds(options, count, table);
    Row& reservation = table.Get("a reservation that swaps a cube out", "us", false, "its cost at the first size");
    reservation.value[count] = ReservationMicros(count, options.reservations);
    reservation.anchor[count] = reservation.value[options.sizes.front()];
    std::fprintf(stderr, "bench_scale: %u cubes: finds and reservations measured\n", count);
  }

  if (!options.componentSizes.empty()) {
    const fs::path root = BenchSupport::EnterWorkingFolder(options.folder, "bench_scale");
    if (root.empty()) return 1;
    CubeHost::LoadedModule module;
    std::string error;
    if (!module.Load(CUBESERVER_LIBRARY_PATH, error) || FAILED(module.RegisterServer())) {
      std::fprintf(stderr, "bench_scale: the module did not load: %s\n", error.c_str());
      return 1;
    }
    for (uint32_t count : options.componentSizes) {
      if (!MeasureComponent(options, module, root, count, table)) {
        std::fprintf(stderr, "bench_scale: the component's steps at %u cubes failed\n", count);
        break;
      }
    }
    module.Unload();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::vector<uint32_t> sizes = options.sizes;
  for (uint32_t count : options.componentSizes) {
    if (std::find(sizes.begin(), sizes.end(), count) == sizes.end()) sizes.push_back(count);
  }
  std::sort(sizes.begin(), sizes.end());
#if !defined(BENCH_WITH_LRU_CACHE)
  std::printf("(the LRU cache anchor needs CUBESERVER_HAVE_ROCKSDB and -lrocksdb)\n");
#endif
  table.Print(sizes);
  PrintFindVerdicts(options.sizes, table);
  PrintViewGoals(table);
  return 0;
}
