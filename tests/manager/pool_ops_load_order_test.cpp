// Loading cubes into memory in bulk: the load order (most hits first, then
// the smallest), the stop at the memory limit, the start list that goes on
// after a memory refusal until the loading flag is cleared, and the cubes
// that are not loaded at all.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/pool/cube_load_order_list.h"
#include "tests/support/index_backup_fixture.h"
#include "tests/support/pool_ops_fixture.h"

namespace PoolOpsTest {
namespace {

std::vector<GUID> Ids(std::initializer_list<uint32_t> numbers) {
  std::vector<GUID> ids;
  for (const uint32_t n : numbers) ids.push_back(CubeIdOf(n));
  return ids;
}

class LoadOrder : public PoolOpsFixture {
 protected:
  LoadOrder() : PoolOpsFixture(450) {
    manager->pageIn = [this](CLYRCubeInst& cube, bool allowSwap, bool) {
      return ReservingPageIn(*manager.Get(), cube, allowSwap);
    };
  }
};

TEST_F(LoadOrder, MostHitsFirstThenTheSmallest) {
  manager->pageIn = [](CLYRCubeInst&, bool, bool) { return S_OK; };
  Add(Cube(1).Size(100).Hits(5));
  Add(Cube(2).Size(300).Hits(9));
  Add(Cube(3).Size(200).Hits(9));

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kLoadCubes, true), S_OK);

  EXPECT_EQ(manager->PagedIn(), Ids({3, 2, 1}));
}

TEST_F(LoadOrder, StopsAtTheFirstMemoryRefusal) {
  Add(Cube(1).Size(200).Hits(9));
  Add(Cube(2).Size(300).Hits(8));  // 200 + 300 > 450
  Add(Cube(3).Size(100).Hits(7));  // would fit, but the loading stopped

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kLoadCubes, true), S_OK);

  EXPECT_EQ(manager->PagedIn(), Ids({1, 2}));
  EXPECT_EQ(manager->Usage(), 200);
}

// With the start list only the listed cubes load, and a memory refusal does
// not end the loading: only the cleared loading flag does.
struct StartListCase {
  const char* label;
  uint32_t clearsLoadingAt;  // 0: the flag stays set
  std::vector<GUID> pagedIn;
  int64_t usageKB;
};

class StartList : public LoadOrder, public ::testing::WithParamInterface<StartListCase> {};

TEST_P(StartList, GoesOnAfterARefusalUntilTheLoadingFlagIsCleared) {
  const StartListCase& c = GetParam();
  manager->pageIn = [this, &c](CLYRCubeInst& cube, bool allowSwap, bool startList) {
    EXPECT_TRUE(startList);
    EXPECT_FALSE(allowSwap);
    if (c.clearsLoadingAt != 0 && cube.GetField(&CubeInfoRecord::cubeInstanceId) == CubeIdOf(c.clearsLoadingAt)) {
      manager->SetLoading(false);
    }
    return ReservingPageIn(*manager.Get(), cube, allowSwap);
  };
  Add(Cube(1).Size(200).Hits(9));
  Add(Cube(2).Size(300).Hits(8));  // refused
  Add(Cube(3).Size(100).Hits(7));
  Add(Cube(4).Size(100).Hits(6));
  Add(Cube(5).Size(10).Hits(99));  // not on the start list
  manager->loadAtStartIds_ = {CubeIdOf(1), CubeIdOf(2), CubeIdOf(3), CubeIdOf(4)};
  manager->SetLoading(true);

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kLoadCubes, true, {}, true), S_OK) << c.label;

  EXPECT_EQ(manager->PagedIn(), c.pagedIn) << c.label;
  EXPECT_EQ(manager->Usage(), c.usageKB) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    LoadingFlag, StartList,
    ::testing::Values(StartListCase{"the flag stays set", 0, Ids({1, 2, 3, 4}), 400},
                      StartListCase{"the shut-down clears the flag during cube 3", 3, Ids({1, 2, 3}), 300},
                      StartListCase{"the shut-down clears the flag during the refused cube", 2, Ids({1, 2}), 200}));

TEST_F(LoadOrder, DeletesACubeWithoutPersistedSizeUnlessAJobPublishesIt) {
  IndexBackupTest::TraceLog log;
  Add(Cube(1).Size(100).Hits(1));
  Add(Cube(2).Status(kActiveOnDisk).Size(0));
  Add(Cube(3).Status(kPublishing).Size(0));  // a job's new entry
  // Republished: the data of the previous version are ready.
  Add(Cube(4).Status(kPublishing | Status::kDataReady | Status::kFilesWritten).Size(100).Persisted(0));

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kLoadCubes, true), S_OK);

  EXPECT_EQ(manager->PagedIn(), Ids({1}));
  EXPECT_TRUE(InPool(*manager.Get(), 1));
  EXPECT_FALSE(InPool(*manager.Get(), 2));
  EXPECT_TRUE(InPool(*manager.Get(), 3));
  EXPECT_FALSE(InPool(*manager.Get(), 4));
  EXPECT_EQ(log.CountStarting("Trace", "CLYRCubeManager::PoolOp: Invalid persisted size of cube instance with id"), 2u);
}

// A persisted size of 0 at the loading at start: a cube of less than 1 KB
// whose data file is there loads; a local one without usable file is deleted;
// a foreign one is left to the node that owns it.
struct ZeroSizeCase {
  const char* label;
  CubeSpec spec;
  int cubeFileBytes;  // -1: none on disk
  bool pagedIn;
  bool inPool;
};

class ZeroPersistedSize : public LoadOrder, public ::testing::WithParamInterface<ZeroSizeCase> {};

TEST_P(ZeroPersistedSize, DeletesOnlyALocalCubeWithoutData) {
  const ZeroSizeCase& c = GetParam();
  manager->pageIn = [](CLYRCubeInst&, bool, bool) { return S_OK; };
  Add(c.spec);
  const std::string nativeFile = environment.NativeOf(GetCubeFileName(environment.Folder(), CubeIdOf(c.spec.n)));
  if (c.cubeFileBytes >= 0) environment.WriteNative(nativeFile, std::string(static_cast<size_t>(c.cubeFileBytes), 'c'));
  manager->loadAtStartIds_ = {CubeIdOf(c.spec.n)};
  manager->SetLoading(true);

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kLoadCubes, true, {}, true), S_OK) << c.label;

  EXPECT_EQ(manager->PagedIn().size(), c.pagedIn ? 1u : 0u) << c.label;
  EXPECT_EQ(InPool(*manager.Get(), c.spec.n), c.inPool) << c.label;
  EXPECT_EQ(std::filesystem::exists(nativeFile), c.cubeFileBytes >= 0 && c.inPool) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    LoadingAtStart, ZeroPersistedSize,
    ::testing::Values(ZeroSizeCase{"a sound cube of 960 bytes", Cube(1).Size(0), 960, true, true},
                      ZeroSizeCase{"no cube file", Cube(2).Size(0), -1, false, false},
                      ZeroSizeCase{"an empty cube file", Cube(3).Size(0), 0, false, false},
                      ZeroSizeCase{"a foreign cube", Cube(4).Size(0).Foreign(u"NodeB"), -1, false, true}));

TEST_F(LoadOrder, JobsOfTheProcessingUnitsPageInTheListedCubes) {
  manager->evaluationUnits_ = ZrCOM::ComPtr<ICLYREvaluationUnitService>(environment.Host().Units());
  std::atomic<int> startListCalls{0};
  manager->pageIn = [&](CLYRCubeInst&, bool, bool startList) {
    if (startList) ++startListCalls;
    return S_OK;
  };
  for (uint32_t n = 1; n <= 5; ++n) Add(Cube(n).Size(10).Hits(static_cast<LONG>(n)));
  manager->loadAtStartIds_ = {CubeIdOf(1), CubeIdOf(3), CubeIdOf(5)};
  manager->SetLoading(true);

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kLoadCubes, true, {}, true), S_OK);

  const std::vector<GUID> paged = manager->PagedIn();
  EXPECT_EQ((std::set<GUID, GuidLessC>(paged.begin(), paged.end())),
            (std::set<GUID, GuidLessC>{CubeIdOf(1), CubeIdOf(3), CubeIdOf(5)}));
  EXPECT_EQ(paged.size(), 3u);
  EXPECT_EQ(startListCalls.load(), 3);
}

// After the jobs of the processing units have run, the host's listener hears
// that cubes were loaded; loading on this thread tells it nothing.
class CubesLoaded : public LoadOrder, public ::testing::WithParamInterface<bool> {};

TEST_P(CubesLoaded, IsToldOnceAfterTheJobsRan) {
  const bool withUnits = GetParam();
  manager->objectSource_ = ZrCOM::ComPtr<ICLYRObjectSource>(environment.ObjectSource());
  if (withUnits) manager->evaluationUnits_ = ZrCOM::ComPtr<ICLYREvaluationUnitService>(environment.Host().Units());
  manager->pageIn = [](CLYRCubeInst&, bool, bool) { return S_OK; };
  Add(Cube(1).Size(10));
  Add(Cube(2).Size(10));

  EXPECT_EQ(manager->PoolOp(PoolOpCode::kLoadCubes, true), S_OK);

  size_t told = 0;
  for (const CubeHost::CubeChangeRecord& change : environment.Host().ChangeListener()->Changes()) {
    if (change.operation != CubeChange::kCubesLoaded) continue;
    ++told;
    EXPECT_EQ(change.cubeId, GUID_NULL);
    EXPECT_EQ(change.time, 0.0);
  }
  EXPECT_EQ(told, withUnits ? 1u : 0u);
  EXPECT_EQ(manager->PagedIn().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(OnThisThreadOrAsJobs, CubesLoaded, ::testing::Bool());

// The list itself: keys (first ascending, second descending), read from the
// back; equal keys come back in the order they were inserted.
TEST(CubeLoadOrderList, ReadsBackMostFirstThenSmallestWithEqualKeysInInsertionOrder) {
  struct Insert {
    int32_t first;
    uint32_t second;
    uint32_t entry;
  };
  const std::vector<Insert> inserts{{5, 100, 0}, {9, 300, 1}, {9, 200, 2}, {9, 200, 3}, {-1, 7, 4}, {9, 0xFFFFFFFFu, 5}};
  std::vector<ZrBase::SmartPtrI<CubeInfo>> entries;
  for (size_t i = 0; i < inserts.size(); ++i) entries.push_back(MakeCounted<CubeInfo>());
  CubeLoadOrderList order;
  for (const Insert& insert : inserts) {
    EXPECT_TRUE(order.Insert({insert.first, insert.second}, entries[insert.entry].Get(), true));
  }
  EXPECT_FALSE(order.Insert({9, 200}, entries[2].Get(), true)) << "the same entry under equal keys";
  EXPECT_TRUE(order.Insert({9, 300}, entries[2].Get(), true)) << "the same entry under other keys";
  EXPECT_FALSE(order.Insert({1, 1}, nullptr, false));

  std::vector<CubeInfo*> read;
  for (const auto& entry : order.BackToFront()) read.push_back(entry.Get());
  const std::vector<CubeInfo*> expected{entries[2].Get(), entries[3].Get(), entries[1].Get(), entries[2].Get(),
                                        entries[5].Get(), entries[0].Get(), entries[4].Get()};
  EXPECT_EQ(read, expected);
}

}  // namespace
}  // namespace PoolOpsTest
