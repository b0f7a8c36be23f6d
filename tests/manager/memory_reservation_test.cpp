// Reserving memory for a cube load: what is reserved, what is refused with
// which code, and which cubes are swapped out in which order, for one
// project and for projects sharing the server-wide limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <ranges>
#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "tests/support/component_fixture.h"
#include "tests/support/memory_manager_fixture.h"

namespace {

using namespace MemoryTest;
using Cube = ZrCOM::ComPtr<CLYRCubeInst>;

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

// Reads the charge and refund traces of the manager: the cubes refunded, in
// the order their memory was given back.
class RefundOrder {
 public:
  void Name(const Cube& cube, std::string name) {
    // The key is the id in its log text form, because Refunded() gets the id back as text cut out
    // of a trace and looks it up unchanged.
    names_[ZrBase::WideCharToUTF8(ZrLog::ToLogText(cube->GetField(&CubeInfoRecord::cubeInstanceId)))] =
        std::move(name);
  }
  std::vector<std::string> Refunded() const {
    std::vector<std::string> order;
    const std::string prefix = "Memory usage is updated by ";
    for (const ZrLog::Record& record : capture_.GetRecords()) {
      // Charges and refunds share one trace wording and differ in the sign of the delta, so the
      // minus sign is what picks out refunds. Both strings must match the manager's trace text, or
      // the order comes back empty.
      if (record.text.rfind(prefix, 0) != 0 || record.text.find(": delta = -") == std::string::npos) continue;
      const std::string id = record.text.substr(prefix.size(), record.text.find(": delta") - prefix.size());
      const auto found = names_.find(id);
      order.push_back(found == names_.end() ? id : found->second);
    }
    return order;
  }

 private:
  // Declared before the capture, so the trace level is set before recording starts and is put back
  // only after recording has ended. Without these traces Refunded() has nothing to read.
  ZrLog::ScopedConfiguration traces_{"Cube Server:Trace"};
  ZrLog::RecordCapture capture_;
  std::map<std::string, std::string> names_;
};

struct LoadedCube {
  std::string name;
  LONG sizeKB;
  bool beingPublished = false;  // cannot be unloaded
};

TEST(MemoryReservationTest, ReservesOrRefusesAndSwapsLeastRecentlyUsedFirst) {
  struct Row {
    const char* what;
    int64_t maxKB;
    // The shortfall times this factor is the amount to free. In "swap factor frees more" 600 + 700
    // is 300 over 1000, so 600 are to be freed and all three cubes go, where A alone would have
    // covered the 300.
    int32_t swapFactor;
    std::vector<LoadedCube> loaded;  // front (least recently used) first
    std::string reserveFor;          // a loaded cube's name, or empty for a new cube
    LONG requestKB;
    bool allowSwap;
    // A refusal does not mean that nothing changed: 1001 KB cannot fit under 1000 even in an empty
    // project, yet all three cubes are swapped out before the refusal.
    HRESULT result;
    std::vector<std::string> swappedOut;
    // Front to back, with the reservation appended at the end. A cube that is loaded and reserves
    // again stands in it twice, as in A, C, A.
    std::vector<std::string> listAfter;
    // Counts reservations that swapped, not cubes: "two cubes" frees A and B and still expects 1.
    int swapsCounted;
  } rows[] = {
      {"fits", 1000, 1, {{"A", 300}, {"B", 200}, {"C", 100}}, "", 400, true, S_OK, {}, {"A", "B", "C", "new"}, 0},
      {"one KB over", 1000, 1, {{"A", 300}, {"B", 200}, {"C", 100}}, "", 401, true, S_OK, {"A"}, {"B", "C", "new"}, 1},
      {"two cubes", 1000, 1, {{"A", 300}, {"B", 200}, {"C", 100}}, "", 800, true, S_OK, {"A", "B"}, {"C", "new"}, 1},
      {"swap factor frees more", 1000, 2, {{"A", 300}, {"B", 200}, {"C", 100}}, "", 700, true, S_OK,
       {"A", "B", "C"}, {"new"}, 1},
      {"cube in publishing is passed over", 1000, 1, {{"A", 300, true}, {"B", 200}, {"C", 100}}, "", 500, true, S_OK,
       {"B"}, {"A", "C", "new"}, 1},
      {"the reserving cube is spared", 800, 1, {{"A", 300}, {"B", 200}, {"C", 100}}, "A", 300, true, S_OK, {"B"},
       {"A", "C", "A"}, 1},
      {"all freed is not enough", 1000, 1, {{"A", 300}, {"B", 200}, {"C", 100}}, "", 1001, true,
       KPL_CUBE_EXCEED_MAX_MEMORY_USAGE, {"A", "B", "C"}, {}, 1},
      {"no swapping", 1000, 1, {{"A", 300}, {"B", 200}, {"C", 100}}, "", 401, false,
       KPL_CUBE_EXCEED_MAX_MEMORY_USAGE, {}, {"A", "B", "C"}, 0},
      {"unlimited project", kUnlimited, 1, {{"A", 300}}, "", 1 << 30, true, S_OK, {}, {"A", "new"}, 0},
      {"a damaged negative size reserves nothing", 1000, 1, {{"A", 300}}, "", -500, true, S_OK, {}, {"A"}, 0},
      // factor x needed = 2^32 would wrap to a target of 0 and free nothing.
      {"huge swap factor", 8192, 1 << 20, {{"A", 4096}, {"B", 4096}}, "", 4096, true, S_OK, {"A", "B"}, {"new"}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Made anew for each row, because the counters below are compared with absolute values and
    // must not carry over swaps from the row before.
    ServerScope server;
    auto manager = MakeManager({.maxKB = row.maxKB, .swapFactor = row.swapFactor});
    RefundOrder refunds;
    std::map<CLYRCubeInst*, std::string> names;
    std::map<std::string, Cube> byName;
    uint32_t n = 0;
    for (const LoadedCube& loaded : row.loaded) {
      Cube cube = PlainCube(++n, loaded.sizeKB, loaded.beingPublished ? CubeInstStatus::kBeingPublished : 0u);
      ASSERT_TRUE(LoadInto(*manager.Get(), *cube.Get()));
      refunds.Name(cube, loaded.name);
      names[cube.Get()] = loaded.name;
      byName[loaded.name] = cube;
    }
    // ReserveMemUsage is given no amount, it takes the size from the cube. A row that reserves for
    // a loaded cube must therefore request that cube's own size, as A does with 300.
    Cube reserving = row.reserveFor.empty() ? PlainCube(++n, row.requestKB) : byName[row.reserveFor];
    // emplace leaves an existing entry alone, so a loaded cube that reserves keeps its own name
    // and only a fresh one is called "new".
    names.emplace(reserving.Get(), "new");
    const int64_t loadedBefore = LoadedKB(byName | std::views::values);

    const HRESULT hr = manager->ReserveMemUsage(reserving.Get(), row.allowSwap);
    EXPECT_EQ(hr, row.result);
    EXPECT_EQ(refunds.Refunded(), row.swappedOut);
    std::vector<std::string> listAfter;
    for (CLYRCubeInst* cube : manager->Loaded()) listAfter.push_back(names[cube]);
    EXPECT_EQ(listAfter, row.listAfter);
    const int64_t reservedKB = hr == S_OK ? std::max(row.requestKB, 0) : 0;
    // What is still loaded plus the new reservation must account for the whole usage. When A
    // reserves again, A and C hold 400 and the reservation adds 300, so 700 of 800 KB are used.
    EXPECT_EQ(manager->Usage(), LoadedKB(byName | std::views::values) + reservedKB);
    EXPECT_LE(manager->Usage(), row.maxKB);
    EXPECT_LE(LoadedKB(byName | std::views::values), loadedBefore);
    EXPECT_EQ(ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kSwapsUnloading), row.swapsCounted);
    EXPECT_EQ(ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kMemoryUsage), manager->Usage());
  }
}

TEST(MemoryReservationTest, RefusalsNameTheCubeTheSizeAndTheLimit) {
  struct Row {
    const char* what;
    uint32_t serverLimitMB;
    int64_t projectMaxKB;
    bool allowSwap;
    HRESULT code;
    std::string key;
    // Cube name, size in KB, limit in MB, then a fourth part that only the project refusal fills;
    // the server refusal leaves its %4 as it is.
    std::u16string description;
  } rows[] = {
      {"project limit", 0, 3 * 1024, true, KPL_CUBE_EXCEED_MAX_MEMORY_USAGE, "KPL_CUBE_EXCEED_MAX_MEMORY_USAGE",
       u"cube 2|4000|3|Sales"},
      {"server limit, other projects asked", 2, kUnlimited, true, KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE,
       "KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE", u"cube 2|4000|2|%4"},
      {"server limit, no swapping", 2, kUnlimited, false, KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE,
       "KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE", u"cube 2|4000|2|%4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZrLog::RecordCapture quiet;
    ServerScope server(row.serverLimitMB);
    auto manager = MakeManager({.maxKB = row.projectMaxKB});
    Registered entry(*manager.Get(), ProjectIdOf(1));
    Cube small = PlainCube(1, 100);
    ASSERT_TRUE(LoadInto(*manager.Get(), *small.Get()));
    // 4000 KB alone is over both 3072 and 2048, so swapping cannot avoid the refusal. With
    // swapping allowed the small cube is still unloaded on the way; without it the cube stays.
    EXPECT_EQ(manager->ReserveMemUsage(PlainCube(2, 4000).Get(), row.allowSwap), row.code);
    EXPECT_EQ(server.Keys().Keys(), std::vector<std::string>{row.key});
    EXPECT_EQ(ComponentTest::TakeThreadError().description, row.description);
    EXPECT_EQ(IsLoaded(*small.Get()), !row.allowSwap);
  }
}

// The charge itself: zero deltas, refunds past zero, forced charges, the
// needed output and 32-bit amounts taken from a 64-bit account.
TEST(MemoryReservationTest, ChargesAndRefundsKeepBothAccountsTogether) {
  ServerScope server(1);  // 1024 KB
  auto project = MakeManager({.maxKB = 1000, .projectId = ProjectIdOf(1)});
  auto other = MakeManager({.maxKB = kUnlimited, .projectId = ProjectIdOf(2)});
  Registered first(*project.Get(), ProjectIdOf(1));
  Registered second(*other.Get(), ProjectIdOf(2));
  ModuleGlobals& globals = ServerScope::Globals();
  Cube cube = PlainCube(1, 100);

  // Starts at a value no account can have, so the 0 below proves that the output was written.
  int64_t usage = -1;
  EXPECT_TRUE(project->UpdateMemUsage(0, cube.Get(), nullptr, false, &usage));
  EXPECT_EQ(usage, 0);
  EXPECT_TRUE(project->Loaded().empty());

  ASSERT_TRUE(project->UpdateMemUsage(100, cube.Get()));
  ASSERT_TRUE(other->UpdateMemUsage(300, nullptr));
  EXPECT_EQ(globals.GetServerMemUsageKB(), 400);
  // A refund larger than the usage stops both accounts at what the project held.
  EXPECT_TRUE(project->UpdateMemUsage(-250, cube.Get()));
  EXPECT_EQ(project->Usage(), 0);
  // Only the 100 KB the project held are taken off the server account: 400 - 100 leaves the other
  // project's 300. Subtracting the full 250 would eat into that project's share.
  EXPECT_EQ(globals.GetServerMemUsageKB(), 300);
  EXPECT_TRUE(project->Loaded().empty());

  // Refused by both limits (project short by 200, server by 476): the
  // larger shortfall is what is needed.
  LONG needed = 0;
  EXPECT_FALSE(project->UpdateMemUsage(1200, cube.Get(), &needed));
  EXPECT_EQ(needed, 476);
  EXPECT_FALSE(project->UpdateMemUsage(900, cube.Get(), &needed));
  EXPECT_EQ(needed, 176);  // within the project, short on the server
  // A refused charge leaves both accounts untouched, even when only one of the limits refused it.
  EXPECT_EQ(project->Usage(), 0);
  EXPECT_EQ(globals.GetServerMemUsageKB(), 300);

  // Forced, a charge passes both limits.
  EXPECT_TRUE(project->UpdateMemUsage(1200, nullptr, &needed, true));
  EXPECT_EQ(project->Usage(), 1200);
  EXPECT_EQ(globals.GetServerMemUsageKB(), 1500);

  // Far over the limit, what is needed saturates instead of wrapping.
  const LONG most = std::numeric_limits<LONG>::max();
  // Two charges are needed because a delta is a LONG; together they carry the 64-bit accounts past
  // what 32 bits can hold.
  EXPECT_TRUE(project->UpdateMemUsage(most, nullptr, nullptr, true));
  EXPECT_TRUE(project->UpdateMemUsage(most, nullptr, nullptr, true));
  EXPECT_FALSE(project->UpdateMemUsage(1, nullptr, &needed));
  // The server is short by 4294967771, which cut to 32 bits would read 475 and make a caller free
  // far too little.
  EXPECT_EQ(needed, most);
  EXPECT_TRUE(project->UpdateMemUsage(-most, nullptr));
  EXPECT_TRUE(project->UpdateMemUsage(-most, nullptr));
  EXPECT_TRUE(project->UpdateMemUsage(-1200, nullptr));
  EXPECT_EQ(project->Usage(), 0);
  EXPECT_EQ(globals.GetServerMemUsageKB(), 300);
}

// Two projects under one server limit (2048 KB): a reservation that the
// server refuses frees this project's cubes first, then the other's.
TEST(MemoryReservationTest, ServerLimitFreesOtherProjectsCubes) {
  struct Row {
    const char* what;
    int64_t projectMaxKB;
    std::vector<LoadedCube> own;
    std::vector<LoadedCube> others;
    LONG requestKB;
    bool allowSwap;
    HRESULT result;
    // In "other project frees" 1300 + 900 is 152 over 2048. A gives 100, the remaining 52 come
    // from D, and E stays.
    std::vector<std::string> swappedOut;
    // One reservation counts once even when both projects give up cubes, as in "other project
    // frees".
    int swapsCounted;
  } rows[] = {
      // The project limit is short by 200, the server by 100: this project's
      // least recently used cube goes, the other project keeps its cube.
      {"project limit first", 1000, {{"A", 300}, {"B", 200}, {"C", 100}}, {{"D", 948}}, 600, true, S_OK, {"A"}, 1},
      {"other project frees", kUnlimited, {{"A", 100}}, {{"D", 700}, {"E", 500}}, 900, true, S_OK, {"A", "D"}, 1},
      {"other project cannot free enough", kUnlimited, {{"A", 100}}, {{"D", 100}}, 2040, true,
       KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE, {"A", "D"}, 1},
      {"no swapping asks nobody", kUnlimited, {{"A", 100}}, {{"D", 700}, {"E", 500}}, 900, false,
       KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ServerScope server(2);
    auto project = MakeManager({.maxKB = row.projectMaxKB, .projectId = ProjectIdOf(1)});
    auto other = MakeManager({.maxKB = kUnlimited, .projectId = ProjectIdOf(2)});
    Registered first(*project.Get(), ProjectIdOf(1));
    Registered second(*other.Get(), ProjectIdOf(2));
    RefundOrder refunds;
    std::vector<Cube> ownCubes;
    std::vector<Cube> otherCubes;
    uint32_t n = 0;
    // Returns nothing, as ASSERT_TRUE requires. The counter n runs on over both projects, which
    // keeps the ids distinct for the names. The beingPublished flag is not passed on here.
    auto load = [&](CLYRCubeManager& manager, const std::vector<LoadedCube>& cubes, std::vector<Cube>& into) {
      for (const LoadedCube& loaded : cubes) {
        Cube cube = PlainCube(++n, loaded.sizeKB);
        ASSERT_TRUE(LoadInto(manager, *cube.Get()));
        refunds.Name(cube, loaded.name);
        into.push_back(cube);
      }
    };
    load(*project.Get(), row.own, ownCubes);
    load(*other.Get(), row.others, otherCubes);

    Cube reserving = PlainCube(++n, row.requestKB);
    EXPECT_EQ(project->ReserveMemUsage(reserving.Get(), row.allowSwap), row.result);
    EXPECT_EQ(refunds.Refunded(), row.swappedOut);
    const int64_t reservedKB = row.result == S_OK ? row.requestKB : 0;
    EXPECT_EQ(project->Usage(), LoadedKB(ownCubes) + reservedKB);
    EXPECT_EQ(other->Usage(), LoadedKB(otherCubes));
    // The server account must equal the sum of its projects after success and refusal alike; a
    // refund booked on one side only would show here.
    EXPECT_EQ(ServerScope::Globals().GetServerMemUsageKB(), project->Usage() + other->Usage());
    EXPECT_LE(ServerScope::Globals().GetServerMemUsageKB(), 2048);
    EXPECT_EQ(ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kSwapsUnloading), row.swapsCounted);
  }
}

}  // namespace
