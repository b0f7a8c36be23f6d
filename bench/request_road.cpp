// View-report look-ups through the component's processing entry, against
// 1,000 cubes published by executed cube reports, with 1, 2, 4 and 8
// threads; beside it, in the same run, an LRU cache's Lookup (and Release) of
// as many keys (when its library is linked: CUBESERVER_HAVE_ROCKSDB). Prints
// the ratio at the end of the run.
//
// The module is loaded from its shared library as a host loads it, in a
// fresh working folder. Each view is a new report instance of the host
// stand-in, made before the timed loop; the timed part is the component's
// answer: matching the view's keys, retrieving the cube and linking the view
// to it. Every view must be linked to its report's cube, or the run fails.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "bench/view_support.h"
#include "host/host_job.h"
#include "host/loaded_module.h"
#include "host/main_job.h"
#include "host/report_instance.h"

#if defined(CUBESERVER_HAVE_ROCKSDB) && __has_include(<rocksdb/cache.h>)
#include <rocksdb/cache.h>
#define BENCH_WITH_LRU_CACHE 1
#endif

namespace {

using namespace CubeHost;

constexpr uint32_t kCubes = 1000;
constexpr uint64_t kRowsPerCube = 32;
constexpr int64_t kViewsPerThread = 4000;

// One project on the loaded component, with its published cubes.
class PublishedProject {
 public:
  static PublishedProject& Get() {
    static PublishedProject project;
    return project;
  }

  bool Ready() const { return ready_; }
  const std::string& Failure() const { return failure_; }
  Host& HostObjects() { return *host_; }
  ICLYRProcess& Process() { return *session_.Process(); }
  const std::vector<CubeReport>& Reports() const { return reports_; }
  const std::vector<UserSessionFields>& Users() const { return users_; }

  ~PublishedProject() {
    session_.Uninit();
    host_.reset();
    module_.Unload();
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  PublishedProject() : previous_(std::filesystem::current_path()) {
    char pattern[] = "/tmp/bench_request_road_XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
      failure_ = "no working folder";
      return;
    }
    folder_ = pattern;
    setenv("CUBESERVER_REGISTRY", (folder_ / "registry.ini").c_str(), 1);
    std::string error;
    if (!module_.Load(CUBESERVER_LIBRARY_PATH, error) || FAILED(module_.RegisterServer())) {
      failure_ = "the module did not load: " + error;
      return;
    }
    const std::string settings = (folder_ / "project.settings").string();
    if (!WriteMainJobSettings(settings, folder_ / "cubes", 0) ||
        FAILED(Host::Create(MainJobHostOptions(settings), host_, error))) {
      failure_ = "no host: " + error;
      return;
    }
    if (FAILED(session_.Create(module_)) || FAILED(session_.Init(*host_))) {
      failure_ = "the component refused its start";
      return;
    }
    users_ = MainJobUsers();
    JobSize size;
    size.cubes = kCubes;
    size.rows = kRowsPerCube;
    if (!ExecuteCubeReports(Process(), *host_, size, users_, reports_, [](const std::string&) {})) {
      failure_ = "not every cube report was published";
      return;
    }
    // The views' host calls are not kept: only the component is measured.
    host_->Calls().SetLogging(false);
    ready_ = true;
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
  LoadedModule module_;
  std::unique_ptr<Host> host_;
  ComponentSession session_;
  std::vector<UserSessionFields> users_;
  std::vector<CubeReport> reports_;
  std::string failure_;
  bool ready_ = false;
};

// The views one thread asks for, each with the cube it must be linked to.
std::vector<BenchSupport::View> MakeViews(PublishedProject& project, int thread, int64_t count) {
  return BenchSupport::MakeViews(project.HostObjects(), project.Reports(), project.Users(), thread, count, 7, 131);
}

void ViewLookup(benchmark::State& state) {
  PublishedProject& project = PublishedProject::Get();
  if (!project.Ready()) {
    state.SkipWithError(project.Failure().c_str());
    return;
  }
  std::vector<BenchSupport::View> views = MakeViews(project, state.thread_index(), kViewsPerThread);
  ICLYRProcess& process = project.Process();
  size_t next = 0;
  for (auto _ : state) {
    BenchSupport::View& view = views[next++];
    benchmark::DoNotOptimize(process.Process(nullptr, view.job.Get()));
  }
  size_t unlinked = 0;
  for (size_t i = 0; i < next; ++i) {
    if (views[i].instance->LinkedCubeInstanceId() != views[i].cubeId) ++unlinked;
  }
  if (unlinked != 0) state.SkipWithError("a view was not linked to its cube");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ViewLookup)->ThreadRange(1, 8)->UseRealTime()->Iterations(kViewsPerThread);

#if defined(BENCH_WITH_LRU_CACHE)
// An LRU cache holding one entry per published cube, keyed by cube id.
struct CachePeer {
  CachePeer() {
    rocksdb::LRUCacheOptions options;
    options.capacity = 2 * kCubes;
    options.metadata_charge_policy = rocksdb::kDontChargeCacheMetadata;
    cache = rocksdb::NewLRUCache(options);
    for (uint32_t i = 0; i < kCubes; ++i) {
      GUID key{};
      key.Data1 = i;
      key.Data4[7] = 0x5A;
      keys.push_back(key);
      cache->Insert(Slice(keys.back()), new uint32_t(i), 1,
                    [](const rocksdb::Slice&, void* value) { delete static_cast<uint32_t*>(value); });
    }
  }
  static rocksdb::Slice Slice(const GUID& key) { return rocksdb::Slice(reinterpret_cast<const char*>(&key), sizeof key); }
  static CachePeer& Get() {
    static CachePeer peer;
    return peer;
  }
  std::shared_ptr<rocksdb::Cache> cache;
  std::vector<GUID> keys;
};

void LruCacheLookup(benchmark::State& state) {
  CachePeer& peer = CachePeer::Get();
  size_t next = static_cast<size_t>(state.thread_index()) * 131;
  size_t missing = 0;
  for (auto _ : state) {
    rocksdb::Cache::Handle* handle = peer.cache->Lookup(CachePeer::Slice(peer.keys[next++ % kCubes]));
    if (handle == nullptr) {
      ++missing;
      continue;
    }
    peer.cache->Release(handle);
  }
  if (missing != 0) state.SkipWithError("a key was not in the cache");
  state.SetItemsProcessed(state.iterations());
}

// A look-up takes far less time than a view: more of them give a stable rate.
BENCHMARK(LruCacheLookup)->ThreadRange(1, 8)->UseRealTime()->Iterations(kViewsPerThread * 100);
#endif

// Prints the ratio of the views to the cache's look-ups after the table.
class RatioReporter : public BenchSupport::RateReporter {
 public:
  void PrintRatio() const {
    std::printf("\nView look-ups per second against %u published cubes", kCubes);
#if defined(BENCH_WITH_LRU_CACHE)
    std::printf(", beside LRU cache look-ups of as many keys (ratio below 1: the cache is faster)");
#endif
    std::printf("\n%-8s %14s", "threads", "views/s");
#if defined(BENCH_WITH_LRU_CACHE)
    std::printf(" %14s %10s", "LRU lookups/s", "ratio");
#endif
    std::printf("\n");
    for (int threads : {1, 2, 4, 8}) {
      const double views = Rate("ViewLookup", "", threads);
      std::printf("%-8d %14.0f", threads, views);
#if defined(BENCH_WITH_LRU_CACHE)
      const double lru = Rate("LruCacheLookup", "", threads);
      std::printf(" %14.0f %10.5f", lru, lru > 0 ? views / lru : 0.0);
#endif
      std::printf("\n");
    }
#if !defined(BENCH_WITH_LRU_CACHE)
    std::printf("(the LRU cache column needs CUBESERVER_HAVE_ROCKSDB and -lrocksdb)\n");
#endif
    const double one = Rate("ViewLookup", "", 1);
    const double ratio = one > 0 ? Rate("ViewLookup", "", 8) / one : 0.0;
    std::printf("views, 8 threads over 1 thread: %.2fx (goal >= 4x: %s)\n", ratio, ratio >= 4.0 ? "met" : "not met");
  }
};

}  // namespace

int main(int argc, char** argv) {
  return BenchSupport::RunAndCompare<RatioReporter>(argc, argv, [](const RatioReporter& reporter) { reporter.PrintRatio(); });
}
