// Per-user cube quotas, and the refusals of the count and quota limits with
// their codes and message keys.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/memory/cube_manager_quota_rules.h"
#include "platform/log/log_sink.h"
#include "tests/support/component_fixture.h"
#include "tests/support/memory_manager_fixture.h"

namespace {

using namespace MemoryTest;

// Each row runs one ChargeUserQuota call on its own map. The return value and the stored entry are
// checked apart, because a refused charge can still change the map: 60 + 41 = 101 against a quota
// of 100 answers false, yet with force the usage becomes 101. Without an entry the forced charge
// of 160 answers true.
TEST(MemoryQuotaTest, ChargesStayWithinTheUsersQuota) {
  struct Row {
    const char* what;
    bool entryBefore;
    UserQuota before;
    int64_t quotaKB;
    // A negative delta is a refund; it is taken even when the usage drops below zero, as 10 - 40 =
    // -30.
    LONG deltaKB;
    bool force;
    bool result;
    // When false, the map must hold nothing for the user and the row's last field is not read.
    bool entryAfter;
    UserQuota after;
  } rows[] = {
      {"first charge within", false, {}, 100, 60, false, true, true, {100, 60}},
      {"first charge over", false, {}, 100, 160, false, false, false, {}},
      {"first charge over, forced", false, {}, 100, 160, true, true, true, {100, 160}},
      {"first refund makes no entry", false, {}, 100, -40, false, true, false, {}},
      {"unlimited first charge", false, {}, -1, 1 << 30, false, true, true, {-1, 1 << 30}},
      {"charge up to the quota", true, {100, 60}, 100, 40, false, true, true, {100, 100}},
      {"charge over", true, {100, 60}, 100, 41, false, false, true, {100, 60}},
      {"charge over, forced: stored, still refused", true, {100, 60}, 100, 41, true, false, true, {100, 101}},
      {"the quota just read replaces the old one", true, {100, 60}, 50, 1, false, false, true, {50, 60}},
      {"refund below zero", true, {100, 10}, 100, -40, false, true, true, {100, -30}},
      {"unlimited takes every charge", true, {100, 60}, -1, 1 << 30, false, true, true, {-1, 60 + (1 << 30)}},
  };
  const GUID owner = OwnerIdOf(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UserQuotaMap map;
    if (row.entryBefore) map[owner] = row.before;
    EXPECT_EQ(ChargeUserQuota(map, owner, row.quotaKB, row.deltaKB, row.force), row.result);
    // Count before reading: operator[] on the map creates a missing entry, which would hide that
    // the charge made none. The ASSERT also ends the test before the lookups below.
    ASSERT_EQ(map.count(owner), row.entryAfter ? 1u : 0u);
    if (row.entryAfter) {
      EXPECT_EQ(map[owner].quotaKB, row.after.quotaKB);
      EXPECT_EQ(map[owner].usageKB, row.after.usageKB);
    }
  }
}

// Without a host to ask, every user gets the project's quota; only cubes of
// definitions with the quota flag count; a refresh takes the new quota and
// keeps the usage.
TEST(MemoryQuotaTest, ManagerChargesOwnersUnderTheProjectQuota) {
  ZrLog::RecordCapture quiet;
  ServerScope server;
  auto manager = MakeManager({.quotaKB = 100});
  auto counted = PlainCube(1, 80, CubeInstStatus::kDefinitionFlag100);
  counted->SetField(&CubeInfoRecord::ownerId, OwnerIdOf(1));
  auto uncounted = PlainCube(2, 500);
  uncounted->SetField(&CubeInfoRecord::ownerId, OwnerIdOf(1));

  // 500 KB is far over the quota of 100, but the cube lacks the flag, so the charge is accepted
  // and leaves no entry for the owner.
  EXPECT_TRUE(manager->hUpdateUserCubeUsage(500, uncounted.Get(), false));
  bool present = true;
  manager->QuotaOf(OwnerIdOf(1), &present);
  EXPECT_FALSE(present);

  EXPECT_TRUE(manager->hUpdateUserCubeUsage(80, counted.Get(), false));
  // A second 80 would bring the owner to 160 of 100, so it is refused and the usage stays at 80.
  EXPECT_FALSE(manager->hUpdateUserCubeUsage(80, counted.Get(), false));
  const GUID other = OwnerIdOf(2);
  // The owner passed explicitly takes the place of the cube's own ownerId, so this charge starts
  // from a usage of zero.
  EXPECT_TRUE(manager->hUpdateUserCubeUsage(80, counted.Get(), false, &other));
  EXPECT_EQ(manager->QuotaOf(OwnerIdOf(1)).usageKB, 80);
  EXPECT_EQ(manager->QuotaOf(other).usageKB, 80);

  manager->Configure({.quotaKB = 1000});
  EXPECT_EQ(manager->RefreshUserCubeQuotas(), S_OK);
  EXPECT_EQ(manager->QuotaOf(OwnerIdOf(1)).quotaKB, 1000);
  EXPECT_EQ(manager->QuotaOf(OwnerIdOf(1)).usageKB, 80);
  EXPECT_EQ(manager->QuotaOf(other).quotaKB, 1000);

  int64_t quotaKB = 0;
  EXPECT_EQ(manager->hGetUserCubeQuota(OwnerIdOf(1), nullptr), E_POINTER);
  // The call fails here, yet it still fills in the quota, so callers can find a value behind a
  // failed result.
  EXPECT_TRUE(FAILED(manager->hGetUserCubeQuota(OwnerIdOf(1), &quotaKB)));
  EXPECT_EQ(quotaKB, 1000);
}

TEST(MemoryQuotaTest, CountAndQuotaRefusalsCarryTheirCodesAndKeys) {
  // The limit itself is allowed: 999 + 1 = 1000 passes, while 1000 + 1 and 990 + 11 = 1001 do not.
  EXPECT_TRUE(CubeCountAllows(999, 1, 1000));
  EXPECT_FALSE(CubeCountAllows(1000, 1, 1000));
  EXPECT_FALSE(CubeCountAllows(990, 11, 1000));
  // Adding nothing at the largest int32_t must still pass.
  EXPECT_TRUE(CubeCountAllows(std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int32_t>::max()));

  struct Row {
    HRESULT (*raise)();
    HRESULT code;
    std::string key;
    // Arguments fill the placeholders from the first one on; those without an argument stay in the
    // text, such as %3 and %4 after two arguments.
    std::u16string description;
  } rows[] = {
      {[] { return RaiseCubeCountExceeded(1000, u"Sales"); }, KPL_CUBE_EXCEED_MAX_COUNT, "KPL_CUBE_EXCEED_MAX_COUNT",
       u"1000|Sales|%3|%4"},
      {[] { return RaiseQuotaExceeded(u"Ann"); }, KPL_CUBE_EXCEED_QUOTA, "KPL_CUBE_EXCEED_QUOTA", u"Ann|%2|%3|%4"},
      {[] { return RaiseQuotaExceeded3(u"Ann", 3, 100); }, KPL_CUBE_EXCEED_QUOTA3, "KPL_CUBE_EXCEED_QUOTA3",
       u"Ann|3|100|%4"},
  };
  for (const Row& row : rows) {
    ZrLog::RecordCapture quiet;
    // A new scope per row, so that the recorded keys hold just the one this row raised.
    ServerScope server;
    EXPECT_EQ(row.raise(), row.code);
    EXPECT_EQ(server.Keys().Keys(), std::vector<std::string>{row.key});
    EXPECT_EQ(ComponentTest::TakeThreadError().description, row.description);
  }
}

}  // namespace
