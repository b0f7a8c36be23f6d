// The admin listings: the page of all cube infos (its range check, its
// status filter and which list the page addresses), an owner's personal
// cubes, one cube info, and the general cube info.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "CubeServer/include/general_cube_info_interfaces.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_admin_fixture.h"

namespace CubeAdminTest {
namespace {

// Lists cubes through the native admin interface and compares the ids with those of a small mixed
// pool. AddFourCubes fills the pool and notes the ids in order, so that tests can name cubes by
// the numbers 1 to 4. The later tests set the manager's limits and usage directly in the spy and
// read them back through the slots, which shows how KB become MB. Tests that switch the manager to
// uninitialised switch it back before they end.
class CubeAdminListingTest : public Fixture {
 protected:
  // Cubes 1 and 4 are this node's, 2 is foreign, 3 a sample cube; all but
  // 4 are personal cubes of kUser.
  void AddFourCubes() {
    ids_.push_back(AddNamedCube(1, CubeState{}).id);
    ids_.push_back(AddNamedCube(2, CubeState{.foreign = true}).id);
    const PooledCube sample = AddNamedCube(3, CubeState{});
    // The sample status is set on the cube after it has been pooled; the other three cubes keep
    // the status AddNamedCube gave them.
    sample.cube->ChangeStatus(CubeInstStatus::kSample, 0);
    ids_.push_back(sample.id);
    ids_.push_back(AddNamedCube(4, CubeState{}, kUser, false).id);
  }
  // Numbers count from 1, so Cubes({1, 2}) gives ids_[0] and ids_[1]. AddFourCubes must have run,
  // and a number beyond the pooled cubes would index past the vector.
  std::vector<GUID> Cubes(std::initializer_list<int> numbers) const {
    std::vector<GUID> ids;
    for (const int n : numbers) ids.push_back(ids_[n - 1]);
    return ids;
  }

  std::vector<GUID> ids_;
};

// An empty pool still yields a list object with no entries, not a null pointer; the range 1 to -1,
// meaning up to the end, is valid even then.
TEST_F(CubeAdminListingTest, AnEmptyPoolListsNothing) {
  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  ASSERT_EQ(Native().GetAllCubeInfos(0, 1, -1, infos.Receive()), S_OK);
  ASSERT_TRUE(infos);
  EXPECT_TRUE(IdsOf(infos.Get()).empty());
  EXPECT_EQ(Native().GetAllCubeInfos(0, 1, -1, nullptr), E_POINTER);
}

TEST_F(CubeAdminListingTest, ThePageAddressesTheFilteredListInNameOrder) {
  AddFourCubes();
  struct Row {
    const char* name;
    LONG option;
    LONG first;
    LONG last;
    HRESULT result;
    std::vector<int> cubes;
  };
  // Filtering comes before paging. Option 0 leaves {1, 4}, so page 2 to 2 is cube 4; 0x3000
  // combines both option bits and keeps all four, so page 2 to 3 is {2, 3}. The range 0 to 0 is
  // accepted and empty, while 0 to 2 is refused.
  const Row rows[] = {
      {"this node's cubes", 0, 1, -1, S_OK, {1, 4}},
      {"with foreign cubes", 0x1000, 1, -1, S_OK, {1, 2, 4}},
      {"with sample cubes", 0x2000, 1, -1, S_OK, {1, 3, 4}},
      {"every cube", 0x3000, 1, -1, S_OK, {1, 2, 3, 4}},
      {"second of the filtered list", 0, 2, 2, S_OK, {4}},
      {"second and third of every cube", 0x3000, 2, 3, S_OK, {2, 3}},
      // The range is checked against the pool's four entries, not the
      // filtered list.
      {"up to the pool's count", 0, 1, 4, S_OK, {1, 4}},
      {"beyond the pool's count", 0x3000, 1, 5, E_INVALIDARG, {}},
      {"first 0", 0, 0, 2, E_INVALIDARG, {}},
      {"last before first", 0, 3, 2, E_INVALIDARG, {}},
      {"last 0", 0, 0, 0, S_OK, {}},
  };
  for (const Row& row : rows) {
    // A new pointer for each row, so that the null check after a refused range cannot see the list
    // of an earlier row.
    ZrCOM::ComPtr<ICLYRCubeInfos> infos;
    EXPECT_EQ(Native().GetAllCubeInfos(row.option, row.first, row.last, infos.Receive()), row.result) << row.name;
    if (row.result != S_OK) {
      EXPECT_FALSE(infos) << row.name;
      continue;
    }
    std::vector<GUID> expected;
    for (const int n : row.cubes) expected.push_back(ids_[n - 1]);
    EXPECT_EQ(IdsOf(infos.Get()), expected) << row.name;
  }
}

TEST_F(CubeAdminListingTest, AnOwnersListHoldsItsPersonalCubesForeignOnesIncluded) {
  AddFourCubes();
  AddNamedCube(5, CubeState{}, kOtherUser);
  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  ASSERT_EQ(Native().GetCubeInfosByOwner(kUser, infos.Receive()), S_OK);
  // Cube 3 drops out as a sample, 4 because it is not personal, and 5 because it belongs to
  // another user.
  EXPECT_EQ(IdsOf(infos.Get()), Cubes({1, 2}));
}

TEST_F(CubeAdminListingTest, OneCubeInfoIsTheInstanceOrNotFound) {
  AddFourCubes();
  ZrCOM::ComPtr<ICLYRCubeInfo> info;
  ASSERT_EQ(Native().GetCubeInfo(ids_[1], 0, info.Receive()), S_OK);
  GUID id{};
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetID(&id), S_OK);
  EXPECT_EQ(id, ids_[1]);
  EXPECT_EQ(Native().GetCubeInfo(kValue, 0, info.Receive()), KPL_CUBEENTRY_NOT_FOUND);
  // The pointer held the info found before; after the failed lookup it must be empty.
  EXPECT_FALSE(info);
  manager_->SetInitialised(false);
  EXPECT_EQ(Native().GetCubeInfo(ids_[1], 0, info.Receive()), KPL_CUBEMANANGER_NOT_INITIALIZED);
  manager_->SetInitialised(true);
}

TEST_F(CubeAdminListingTest, TheGeneralCubeInfoShowsTheManagersSixValues) {
  AddFourCubes();
  {
    // The values are set together under the manager's object lock, and the braces release it
    // before the slot is called.
    ZrSynch::CriticalSection::SmartLock hold(spy_->GetObjectLock());
    spy_->maxCubeCount_ = 12;
    // 4095 KB must read as 3 MB and the usage of 3048 KB as 2 MB: both are rounded down, where
    // rounding to the nearest would give 4 and 3.
    spy_->maxCubeMemoryKB_ = 3 * 1024 + 1023;
    spy_->memoryUsageKB_ = 2 * 1024 + 1000;
    spy_->bucketExponent_ = 5;
  }
  ZrCOM::ComPtr<ICLYRGeneralCubeInfo> general;
  ASSERT_EQ(Native().GetGeneralCubeInfo(general.Receive()), S_OK);
  ASSERT_TRUE(general);
  LONG value = 0;
  EXPECT_EQ(general->get_MaxCubeCount(&value), S_OK);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(general->get_MaxCubeMemory(&value), S_OK);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(general->get_CubeCount(&value), S_OK);
  EXPECT_EQ(value, 4);  // pool entries, the foreign one included
  EXPECT_EQ(general->get_CubeMemoryUsage(&value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(general->get_BucketExponent(&value), S_OK);
  EXPECT_EQ(value, 5);
  ZrCOM::Bstr folder;
  EXPECT_EQ(general->get_CubeDirectory(folder.Receive()), S_OK);
  EXPECT_EQ(folder.ToU16String(), env_.Folder());

  // The unlimited maximum reads -1 MB.
  spy_->maxCubeMemoryKB_ = std::numeric_limits<int64_t>::max();
  ASSERT_EQ(Native().GetGeneralCubeInfo(general.Receive()), S_OK);
  EXPECT_EQ(general->get_MaxCubeMemory(&value), S_OK);
  EXPECT_EQ(value, -1);

  manager_->SetInitialised(false);
  EXPECT_EQ(Native().GetGeneralCubeInfo(general.Receive()), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_FALSE(general);
  manager_->SetInitialised(true);
}

TEST_F(CubeAdminListingTest, MaximaAreRaisedNeverLowered) {
  spy_->maxCubeCount_ = 10;
  // A maximum equal to the current one is no raise either, so it answers S_FALSE and changes
  // nothing.
  EXPECT_EQ(Native().IncreaseMaxCubeCount(10), S_FALSE);
  EXPECT_EQ(Native().IncreaseMaxCubeCount(9), S_FALSE);
  EXPECT_EQ(spy_->maxCubeCount_.load(), 10);
  EXPECT_EQ(Native().IncreaseMaxCubeCount(11), S_OK);
  EXPECT_EQ(spy_->maxCubeCount_.load(), 11);

  spy_->maxCubeMemoryKB_ = 100 * 1024;
  EXPECT_EQ(Native().IncreaseMaxCubeMemory(100), S_FALSE);
  EXPECT_EQ(spy_->maxCubeMemoryKB_, 100 * 1024);
  // 4 TB: its KB do not fit in 32 bits.
  EXPECT_EQ(Native().IncreaseMaxCubeMemory(4u << 20), S_OK);
  // 4 << 20 MB times 1024 is 4294967296 KB, or 2^32; a 32-bit product would wrap to 0.
  EXPECT_EQ(spy_->maxCubeMemoryKB_, int64_t{4} << 30);
  spy_->maxCubeMemoryKB_ = std::numeric_limits<int64_t>::max();
  // Even the largest 32-bit number of MB, about 2^42 KB, lies below the unlimited value, which
  // must stay.
  EXPECT_EQ(Native().IncreaseMaxCubeMemory(0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(spy_->maxCubeMemoryKB_, std::numeric_limits<int64_t>::max());
}

TEST_F(CubeAdminListingTest, AnOwnersUsageIsRoundedToTheNearestMegabyte) {
  // Starts at -1 so that the expected 0 has to be written by the slot.
  LONG usage = -1;
  EXPECT_EQ(Native().GetCubeQuota(kUser, nullptr, &usage), S_OK);
  EXPECT_EQ(usage, 0);  // an owner without cubes
  // 1535 KB is just under 1.5 MB and gives 1, 1536 KB is exactly 1.5 MB and gives 2, and 511 KB is
  // just under half and gives 0. GetCubeQuotaKB returns the same usage unrounded.
  for (const auto& [usedKB, megabytes] : {std::pair{1535, 1}, std::pair{1536, 2}, std::pair{511, 0}}) {
    spy_->userUsage_[kUser].usageKB = usedKB;
    EXPECT_EQ(Native().GetCubeQuota(kUser, nullptr, &usage), S_OK);
    EXPECT_EQ(usage, megabytes) << usedKB;
    LONG usageKB = 0;
    EXPECT_EQ(Native().GetCubeQuotaKB(kUser, nullptr, &usageKB), S_OK);
    EXPECT_EQ(usageKB, usedKB);
  }
  // The second pointer may be null, as the calls above show; a null usage pointer is what gives
  // E_POINTER here.
  EXPECT_EQ(Native().GetCubeQuota(kUser, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(Native().GetUserCubeQuota(kUser, nullptr, nullptr), E_POINTER);
}

}  // namespace
}  // namespace CubeAdminTest
