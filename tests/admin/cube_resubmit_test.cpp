// The resubmission of active cubes' reports (look-up operation 8): which
// cubes it resubmits, with and without a related-object filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "tests/support/cube_admin_fixture.h"

namespace CubeAdminTest {
namespace {

// Enters five cubes that differ in status bits and related object, has the manager walk the
// look-up table, and reads from the spy's call log which definitions were submitted again. Every
// cube stands in the pool and, under its own definition key, in the table, and the name recorded
// for that key identifies it in the log. Reading the log empties it, so the calls of one walk must
// be read before the next walk starts.
constexpr GUID kFilter = ZrCOM::MakeGuid("C1000000-0000-4000-8000-0000000000F1");
constexpr GUID kOtherObject = ZrCOM::MakeGuid("C1000000-0000-4000-8000-0000000000F2");

class CubeResubmitTest : public Fixture {
 protected:
  CubeResubmitTest() {
    table_ = MakeCounted<CubeLookupTable>(8, 3, nullptr);
    // The spy walks the same table that the test fills and counts.
    spy_->lookupTable_ = table_;
  }

  // Cube n under its own definition "r<n>" in the look-up table.
  PooledCube Enter(uint32_t n, uint32_t setStatus, uint32_t clearStatus, const GUID& related) {
    PooledCube pooled = AddNamedCube(n, CubeState{});
    // The set bits come first, the cleared bits second. A cube entered with 0, 0 keeps the state
    // from AddNamedCube, which is already active.
    pooled.cube->ChangeStatus(setStatus, clearStatus);
    pooled.cube->SetField(&CubeInfoRecord::relatedObjectId, related);
    const GUID definition = ZrCOM::MakeGuid("D2000000-0000-4000-8000-000000000000");
    GUID key = definition;
    // Gives each cube a distinct key: cube 3 gets D2000003-0000-4000-8000-000000000000.
    key.Data1 += n;
    spy_->names[key] = "r" + std::to_string(n);
    auto item = MakeCounted<CubeLKUPItem>(key);
    auto level1 = MakeCounted<CubeLKUPL1Item>();
    level1->Entries().emplace(CubeLKUPL1Key({static_cast<int32_t>(n)}, {}), pooled.id);
    item->Entries()[CLYRReportCacheL2MapKey()] = level1;
    EXPECT_TRUE(table_->Insert(item.Get(), key));
    return pooled;
  }

  std::vector<std::string> Resubmitted() {
    std::vector<std::string> definitions;
    for (const std::string& call : TakeCalls()) {
      // The prefix is 22 characters long, so the two characters after it are the name. This holds
      // for one-digit cubes only: "r10" would be read as "r1".
      if (call.rfind("hSubmitCubeRefreshJob ", 0) == 0) definitions.push_back(call.substr(22, 2));
    }
    // Sorted so that the expectations don't depend on the order in which the table is walked.
    std::sort(definitions.begin(), definitions.end());
    return definitions;
  }

  ZrBase::SmartPtrI<CubeLookupTable> table_;
};

TEST_F(CubeResubmitTest, ActiveCubesThatNoJobPublishesAreResubmittedAndTheFilterKeepsUnrelatedOnes) {
  Enter(1, 0, 0, GUID_NULL);                                   // active
  Enter(2, 0, CubeInstStatus::kActive, GUID_NULL);             // inactive
  Enter(3, CubeInstStatus::kBeingPublished, 0, GUID_NULL);     // a job publishes it
  Enter(4, 0, 0, kOtherObject);                                // related to another object
  Enter(5, 0, 0, kFilter);                                     // related to the filter's object
  TakeCalls();

  EXPECT_EQ(spy_->hResubmitActiveCubes(true, nullptr, nullptr), S_OK);
  EXPECT_EQ(Resubmitted(), (std::vector<std::string>{"r1", "r4", "r5"}));
  // The filter drops r4, which names another object. r1 has a null related object and still
  // passes, so a cube without a relation counts as matching.
  EXPECT_EQ(spy_->hResubmitActiveCubes(true, nullptr, &kFilter), S_OK);
  EXPECT_EQ(Resubmitted(), (std::vector<std::string>{"r1", "r5"}));
  // Nothing is erased by the walk.
  EXPECT_EQ(table_->GetItemCount(), 5);

  manager_->SetInitialised(false);
  // The first argument decides whether an uninitialised manager refuses: with true the call fails,
  // with false it succeeds.
  EXPECT_EQ(spy_->hResubmitActiveCubes(true, nullptr, nullptr), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_EQ(spy_->hResubmitActiveCubes(false, nullptr, nullptr), S_OK);
  manager_->SetInitialised(true);
}

}  // namespace
}  // namespace CubeAdminTest
