// Cube infos for tests: a record with every field set to a distinct value,
// and a comparison of two records field by field.
#pragma once

#include <gtest/gtest.h>

#include "CubeServer/cube/cube_info.h"
#include "platform/com/com_ptr.h"

namespace cube_info_test {

using ZrCOMShared::CLYRCubeInfo;
using ZrCOMShared::CubeInfoRecord;

// Holds a new free-standing cube info.
inline ZrCOM::ComPtr<CComObject<CLYRCubeInfo>> NewCubeInfo() {
  CComObject<CLYRCubeInfo>* created = nullptr;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // after a failed Create the test goes on with whatever `created` holds.
  EXPECT_EQ(CLYRCubeInfo::Create(&created), S_OK);
  // Attach takes over the reference Create handed out instead of counting another, so the ComPtr's
  // release is the matching one.
  return ZrCOM::ComPtr<CComObject<CLYRCubeInfo>>::Attach(created);
}

// Every field distinct from its initial value; counts beyond 32 bits.
inline CubeInfoRecord SampleRecord() {
  CubeInfoRecord r;
  r.cubeInstanceId = ZrCOM::MakeGuid("11111111-2222-3333-4444-555555555501");
  r.dataVersionId = ZrCOM::MakeGuid("11111111-2222-3333-4444-555555555502");
  r.lastUpdateJobId = 4711;
  r.sizeKB = 2048;
  // Bits are set on both sides of bit 16, so a copy narrowed to 16 bits would keep only 0x4046 and
  // fail the comparison.
  r.status = 0x50004046u;  // key type bits, multi-source, data ready, active, files written
  r.hitCount = 3;
  r.totalHitCount = 99;
  // Eleven characters but twelve UTF-16 units, as the last one is a surrogate pair; a wrong length
  // or a lossy conversion shows up here.
  r.name = u"Sales \u00e9t\u00e9 \U0001F600";
  r.definitionId = ZrCOM::MakeGuid("11111111-2222-3333-4444-555555555509");
  r.definitionVersionId = ZrCOM::MakeGuid("11111111-2222-3333-4444-55555555550A");
  // Quarter and half days are exact in a double, so the dates can be compared for equality without
  // a tolerance.
  r.creationTime = ZrDataType::DateTime(45000.25);
  r.updateTime = ZrDataType::DateTime(45001.5);
  r.useCount = 2;
  r.promptDetails = ZrCOM::Bstr(u"Region = North");
  r.cubeFilePath = u"C:\\Cubes\\1111111122223333444455555555550.cube";
  r.serverName = u"NODE-A";
  r.localeIds = {1033, 1036, 2052};
  r.persistedSizeKB = 1900;
  ZrCOMShared::DBConnectionPairSet pairs = {
      {ZrCOM::MakeGuid("AAAAAAAA-0000-0000-0000-000000000001"), ZrCOM::MakeGuid("BBBBBBBB-0000-0000-0000-000000000001")},
      {ZrCOM::MakeGuid("AAAAAAAA-0000-0000-0000-000000000002"), ZrCOM::MakeGuid("BBBBBBBB-0000-0000-0000-000000000002")}};
  r.user.set_DBConnectionID(pairs);
  r.user.put_WHLoginName(u"warehouse-login");
  r.ownerName = ZrCOM::Bstr(u"Ada Owner");
  r.relatedObjectId = ZrCOM::MakeGuid("11111111-2222-3333-4444-555555555515");
  r.lastHitTime = ZrDataType::DateTime(45002.75);
  r.ownerId = ZrCOM::MakeGuid("11111111-2222-3333-4444-555555555518");
  // The value is 25769803760. The low half has its top bit set, so rejoining the halves with a
  // signed low word (-16) would leave 4 instead of 5 in the upper half.
  r.count1 = (int64_t{5} << 32) | 0xFFFFFFF0;
  // The value is -60129542144, whose low 32 bits are zero: cut to 32 bits it would read 0.
  r.count2 = -(int64_t{7} << 33);
  r.definitionFlag = true;
  return r;
}

// Field-by-field equality, without the statistics object (compared by the
// tests that hold one).
inline void ExpectSameFields(const CubeInfoRecord& actual, const CubeInfoRecord& expected) {
  // EXPECT throughout, so one run reports every field that differs.
  EXPECT_EQ(actual.cubeInstanceId, expected.cubeInstanceId);
  EXPECT_EQ(actual.dataVersionId, expected.dataVersionId);
  EXPECT_EQ(actual.lastUpdateJobId, expected.lastUpdateJobId);
  EXPECT_EQ(actual.sizeKB, expected.sizeKB);
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_EQ(actual.hitCount, expected.hitCount);
  EXPECT_EQ(actual.totalHitCount, expected.totalHitCount);
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.definitionId, expected.definitionId);
  EXPECT_EQ(actual.definitionVersionId, expected.definitionVersionId);
  EXPECT_EQ(actual.creationTime.GetOLEDate(), expected.creationTime.GetOLEDate());
  EXPECT_EQ(actual.updateTime.GetOLEDate(), expected.updateTime.GetOLEDate());
  EXPECT_EQ(actual.useCount, expected.useCount);
  // Null is compared apart from the text, so a null string that comes back empty is noticed
  // however == treats the two.
  EXPECT_EQ(actual.promptDetails.IsNull(), expected.promptDetails.IsNull());
  EXPECT_TRUE(actual.promptDetails == expected.promptDetails);
  EXPECT_EQ(actual.cubeFilePath, expected.cubeFilePath);
  EXPECT_EQ(actual.serverName, expected.serverName);
  EXPECT_EQ(actual.localeIds, expected.localeIds);
  EXPECT_EQ(actual.persistedSizeKB, expected.persistedSizeKB);
  // Rests on the user's own ==; a failure says that the users differ, not in which part.
  EXPECT_TRUE(actual.user == expected.user);
  EXPECT_EQ(actual.ownerName.IsNull(), expected.ownerName.IsNull());
  EXPECT_TRUE(actual.ownerName == expected.ownerName);
  EXPECT_EQ(actual.relatedObjectId, expected.relatedObjectId);
  EXPECT_EQ(actual.lastHitTime.GetOLEDate(), expected.lastHitTime.GetOLEDate());
  EXPECT_EQ(actual.ownerId, expected.ownerId);
  EXPECT_EQ(actual.count1, expected.count1);
  EXPECT_EQ(actual.count2, expected.count2);
  EXPECT_EQ(actual.definitionFlag, expected.definitionFlag);
}

}  // namespace cube_info_test
