// Finds by cube GUID in the pool's hash table beside two peers over the same
// keys in the same run: a std::unordered_map under one std::shared_mutex,
// and an LRU cache's Lookup (when its library is linked: build with
// CUBESERVER_HAVE_ROCKSDB defined and -lrocksdb). 1, 2, 4 and 8 threads;
// 1,000, 10,000 and 100,000 entries; the table with the default bucket
// exponent (3) and the largest the settings allow (9). Prints the ratios at
// the end of the run.
//
// Every find hands out a reference (or a handle) and gives it back, as a
// caller of the pool does. The entries are small reference-counted items
// keyed like pool entries; the find does not depend on what an entry holds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "CubeServer/manager/tables/hash_table_counted.h"
#include "bench/rate_reporter.h"
#include "CubeServer/manager/tables/pool_entry.h"
#include "CubeServer/manager/tables/rc_hash_table.h"

#if defined(CUBESERVER_HAVE_ROCKSDB) && __has_include(<rocksdb/cache.h>)
#include <rocksdb/cache.h>
#define BENCH_WITH_LRU_CACHE 1
#endif

namespace {

struct Entry : ZrBase::ReferenceCounted {
  explicit Entry(const GUID& id) : id(id) {}
  GUID id;
};

using Table = RCHashTable<Entry, GUID, LYRIDHashFunction, ZrSynch::LockCategory::kPoolBucket>;

constexpr uint32_t kDefaultBits = 3;
constexpr uint32_t kLargestBits = 9;

// Random version-4 GUIDs, as cube ids are.
const std::vector<GUID>& Keys(size_t count) {
  static std::mutex lock;
  static std::map<size_t, std::vector<GUID>> made;
  std::lock_guard<std::mutex> guard(lock);
  std::vector<GUID>& keys = made[count];
  if (keys.empty()) {
    keys.resize(count);
    for (GUID& key : keys) CoCreateGuid(&key);
  }
  return keys;
}

// Built once per shape, before any timing, and shared by the threads.
template <class Peer, class... Shape>
Peer& Prepared(Shape... shape) {
  static std::mutex lock;
  static std::map<std::tuple<Shape...>, std::unique_ptr<Peer>> made;
  std::lock_guard<std::mutex> guard(lock);
  auto& peer = made[std::make_tuple(shape...)];
  if (!peer) peer = std::make_unique<Peer>(shape...);
  return *peer;
}

struct TablePeer {
  TablePeer(size_t count, uint32_t bits) : table(MakeCounted<Table>(static_cast<int32_t>(1u << bits), bits, nullptr)) {
    for (const GUID& key : Keys(count)) table->Insert(MakeCounted<Entry>(key).Get(), key);
  }
  ZrBase::SmartPtrI<Table> table;
};

struct MapPeer {
  explicit MapPeer(size_t count) {
    for (const GUID& key : Keys(count)) map.emplace(key, MakeCounted<Entry>(key));
  }
  struct Hash {
    size_t operator()(const GUID& key) const noexcept { return LYRIDHashFunction{}(key); }
  };
  mutable std::shared_mutex lock;
  std::unordered_map<GUID, ZrBase::SmartPtrI<Entry>, Hash> map;
};

// Each thread walks the keys from its own start with a stride prime to the
// count, so threads do not move in step.
template <class Find>
void RunFinds(benchmark::State& state, size_t count, Find find) {
  const std::vector<GUID>& keys = Keys(count);
  size_t at = (static_cast<size_t>(state.thread_index()) * 7919) % count;
  int64_t missed = 0;
  for (auto _ : state) {
    if (!find(keys[at])) ++missed;
    at += 104729;
    at %= count;
  }
  if (missed != 0) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations());
}

void TableFind(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  Table& table = *Prepared<TablePeer>(count, static_cast<uint32_t>(state.range(1))).table;
  RunFinds(state, count, [&](const GUID& key) {
    Entry* found = table.Find(key);
    if (found == nullptr) return false;
    found->Release();
    return true;
  });
}

void MapFind(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  const MapPeer& peer = Prepared<MapPeer>(count);
  RunFinds(state, count, [&](const GUID& key) {
    ZrBase::SmartPtrI<Entry> found;
    {
      std::shared_lock<std::shared_mutex> guard(peer.lock);
      const auto at = peer.map.find(key);
      if (at == peer.map.end()) return false;
      found = at->second;
    }
    return true;
  });
}

#if defined(BENCH_WITH_LRU_CACHE)
struct CachePeer {
  explicit CachePeer(size_t count) : cache(rocksdb::NewLRUCache(Options(count))) {
    for (const GUID& key : Keys(count)) {
      Entry* entry = MakeCounted<Entry>(key).Detach();
      cache->Insert(Slice(key), entry, 1, [](const rocksdb::Slice&, void* value) {
        static_cast<Entry*>(value)->Release();
      });
    }
  }
  // Room for every entry: each is charged 1, metadata not counted.
  static rocksdb::LRUCacheOptions Options(size_t count) {
    rocksdb::LRUCacheOptions options;
    options.capacity = 2 * count;
    options.metadata_charge_policy = rocksdb::kDontChargeCacheMetadata;
    return options;
  }
  static rocksdb::Slice Slice(const GUID& key) { return rocksdb::Slice(reinterpret_cast<const char*>(&key), sizeof key); }
  std::shared_ptr<rocksdb::Cache> cache;
};

void LruCacheLookup(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  rocksdb::Cache& cache = *Prepared<CachePeer>(count).cache;
  RunFinds(state, count, [&](const GUID& key) {
    rocksdb::Cache::Handle* handle = cache.Lookup(CachePeer::Slice(key));
    if (handle == nullptr) return false;
    cache.Release(handle);
    return true;
  });
}
#endif

void Shapes(benchmark::internal::Benchmark* bench, bool withBits) {
  for (int64_t count : {1000, 10000, 100000}) {
    if (withBits) {
      for (int64_t bits : {kDefaultBits, kLargestBits}) bench->Args({count, bits});
    } else {
      bench->Args({count});
    }
  }
  bench->ThreadRange(1, 8)->UseRealTime()->MinTime(0.05);
}

BENCHMARK(TableFind)->Apply([](benchmark::internal::Benchmark* b) { Shapes(b, true); });
BENCHMARK(MapFind)->Apply([](benchmark::internal::Benchmark* b) { Shapes(b, false); });
#if defined(BENCH_WITH_LRU_CACHE)
BENCHMARK(LruCacheLookup)->Apply([](benchmark::internal::Benchmark* b) { Shapes(b, false); });
#endif

// Prints the ratios of the table to its peers after the table.
class RatioReporter : public BenchSupport::RateReporter {
 public:
  void PrintRatios() const {
    std::printf("\nFinds per second, table / peer (above 1: the table is faster)\n");
    std::printf("%-9s %-8s %-5s %14s %14s", "entries", "threads", "bits", "table/s", "map ratio");
#if defined(BENCH_WITH_LRU_CACHE)
    std::printf(" %14s", "LRU ratio");
#endif
    std::printf("\n");
    for (int count : {1000, 10000, 100000}) {
      for (int threads : {1, 2, 4, 8}) {
        for (uint32_t bits : {kDefaultBits, kLargestBits}) {
          const std::string shape = std::to_string(count);
          const double table = Rate("TableFind", shape + "/" + std::to_string(bits), threads);
          const double map = Rate("MapFind", shape, threads);
          std::printf("%-9d %-8d %-5u %14.0f %14.2f", count, threads, bits, table, map > 0 ? table / map : 0.0);
#if defined(BENCH_WITH_LRU_CACHE)
          const double lru = Rate("LruCacheLookup", shape, threads);
          std::printf(" %14.2f", lru > 0 ? table / lru : 0.0);
#endif
          std::printf("\n");
        }
      }
    }
#if !defined(BENCH_WITH_LRU_CACHE)
    std::printf("(the LRU cache column needs CUBESERVER_HAVE_ROCKSDB and -lrocksdb)\n");
#endif
  }
};

}  // namespace

int main(int argc, char** argv) {
  return BenchSupport::RunAndCompare<RatioReporter>(argc, argv, [](const RatioReporter& reporter) { reporter.PrintRatios(); });
}
