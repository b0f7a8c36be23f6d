// A joining node's cube infos are read by jobs on several threads at once,
// each adding its cube to the pool: every cube arrives once, as a foreign
// cube, and the node's table keeps every entry.
#include <gtest/gtest.h>

#include <vector>

#include "host/processing_units.h"
#include "tests/support/cluster_node_folder.h"

namespace ClusterTest {
namespace {

struct UnitFields : CLYRCubeManager {
  using CLYRCubeManager::backupThreadAlive_;
  using CLYRCubeManager::evaluationUnits_;
  using CLYRCubeManager::firstUnit_;
};

using RemoteCubesConcurrencyTest = NodeFolderFixture;

TEST_F(RemoteCubesConcurrencyTest, CubeInfosReadOnSeveralThreadsArriveOnceEach) {
  std::vector<Entry> entries;
  std::vector<GUID> ids;
  for (uint32_t n = 1; n <= 24; ++n) {
    ids.push_back(WriteCube(n));
    entries.push_back({CubeInstTest::kDefinitionId, {}, CubeLKUPL1Key({static_cast<int32_t>(n)}, {}), ids.back()});
  }
  WriteTable(entries);
  {
    auto& fields = static_cast<UnitFields&>(*static_cast<CLYRCubeManager*>(manager_.Get()));
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    fields.evaluationUnits_ = ZrCOM::ComPtr<ICLYREvaluationUnitService>(
        CubeHost::MakeHostObject<CubeHost::ProcessingUnits>(Host().SharedCalls(), 4).Get());
    fields.firstUnit_ = 1;
    // This manager never ran Init and is not shut down: the backup that the
    // leave requests must not start a thread that outlives the test.
    fields.backupThreadAlive_ = true;
  }
  ASSERT_EQ(Update({self_, kNode}), S_OK);
  ASSERT_TRUE(Ready(kNode));
  for (const GUID& id : ids) {
    const ZrBase::SmartPtrI<CubeInfo> entry = PoolEntry(id);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->GetInstance()->IsForeign());
  }
  const ZrBase::SmartPtrI<CubeLookupTable> table = NodeTable();
  ASSERT_TRUE(table);
  EXPECT_EQ(TableIds(*table.Get(), CubeInstTest::kDefinitionId).size(), ids.size());
  ASSERT_EQ(Update({self_}), S_OK);
  for (const GUID& id : ids) EXPECT_FALSE(manager_->Pooled(id));
}

}  // namespace
}  // namespace ClusterTest
