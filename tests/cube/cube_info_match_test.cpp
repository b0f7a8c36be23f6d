/*
 * Checks how a cube is matched against filter conditions, and how a filter is read from an XML
 * element. The matching tests turn one fixed sample record into many cases through tables of
 * fields, operators and values, first with single filters and then with whole conditions. A
 * smaller group repeats the match on a live cube object, whose fields can change between two
 * calls. The XML tests stop at the filter that was read and do not match it against a cube. The
 * last test is built only when lock checking is compiled in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CubeServer/cube/cube_info.h"
#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_info_match_xml.h"
#include "platform/base/utf.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom.h"
#include "platform/comshared/condition.h"
#include "platform/synch/critical_section.h"
#include "platform/synch/lock_category.h"

namespace {

using ZrCOMShared::CCondition;
using ZrCOMShared::CFieldFilter;
using ZrCOMShared::CFieldValue;
using ZrCOMShared::CubeInfoRecord;
using ZrCOMShared::GuidSet;
using ZrDataType::DateTime;

// Sets only the first 32 bits and the last byte, the two ends of a GUID. That is enough to test
// ordering: G(0x0F, 0xFF) must sort below G(0x10), and G(0x10, 1) above it. A last value over 255
// would be cut to its low byte.
GUID G(uint32_t first, uint32_t last = 0) { return GUID{first, 0, 0, {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(last)}}; }

// This helper and the four after it wrap a plain value in the kind a filter expects. They store
// field number 0, because the field under test is passed to CFieldFilter separately.
CFieldValue Int(int32_t v) {
  CFieldValue value;
  value.Set(0, v);
  return value;
}
CFieldValue Text(std::u16string v) {
  CFieldValue value;
  value.Set(0, std::move(v));
  return value;
}
CFieldValue Guid(const GUID& v) {
  CFieldValue value;
  value.Set(0, v);
  return value;
}
CFieldValue Set(GuidSet v) {
  CFieldValue value;
  value.Set(0, std::move(v));
  return value;
}
// The argument is a day number with the time as its fraction, so 45001.5 is noon.
CFieldValue Date(double v) {
  CFieldValue value;
  value.Set(0, DateTime(v));
  return value;
}

// One cube whose every matched field has a distinct value.
CubeInfoRecord SampleCube() {
  CubeInfoRecord cube;
  cube.cubeInstanceId = G(0x10);
  cube.definitionId = G(0x20);
  cube.ownerId = G(0x30);
  cube.name = u"Sales";
  cube.ownerName = ZrCOM::Bstr(u"Ann");
  cube.cubeFilePath = u"C:\\cubes\\a.cube";
  cube.status = 0x80000042u;  // the top bit makes the signed reading negative
  cube.sizeKB = -1;           // 0xFFFFFFFF KB when read unsigned
  cube.hitCount = 7;
  cube.totalHitCount = 0x10;
  cube.lastUpdateJobId = -3;
  cube.useCount = 2;
  cube.creationTime = DateTime(45000.25);
  cube.updateTime = DateTime(45001.5);
  cube.lastHitTime = DateTime(45002.75);
  // Maps each connection id to its login id. The C and A ranges do not overlap, so a test can tell
  // which of the two sides a match looks at.
  cube.user.set_DBConnectionID({{G(0xC1), G(0xA1)}, {G(0xC2), G(0xA2)}});
  return cube;
}

// Builds a filter without a second value, which makes Between fail whatever the first value is.
bool Passes(int32_t field, int32_t op, CFieldValue v) {
  return TestCubeInfoFilter(SampleCube(), CFieldFilter(field, op, std::move(v)));
}
// The second value is the upper bound of Between. The other relational operators must give the
// same result as without it, which lets one loop call this form for all of them.
bool Passes(int32_t field, int32_t op, CFieldValue v, CFieldValue w) {
  return TestCubeInfoFilter(SampleCube(), CFieldFilter(field, op, std::move(v), std::move(w)));
}

// Every relational operator against a value below, equal to and above the
// cube's: (op, passes when v is below x, equal, above).
struct RelationRow {
  int32_t op;
  bool below, equal, above;
};
// The filter's value stands on the left: LyrLess passes when the value is less than the cube's
// field, not the other way round. A cube with 7 hits therefore passes LyrLess with 6. Between
// includes both ends, so equal bounds pass only on the exact value. The numbers 8 and -1 are no
// operators and pass nothing.
constexpr RelationRow kRelations[] = {
    {ZrCOMShared::LyrLess, true, false, false},         {ZrCOMShared::LyrLessOrEqual, true, true, false},
    {ZrCOMShared::LyrGreater, false, false, true},      {ZrCOMShared::LyrGreaterOrEqual, false, true, true},
    {ZrCOMShared::LyrEqual, false, true, false},        {ZrCOMShared::LyrBetween, false, true, false},  // w = v
    {8, false, false, false},                           {-1, false, false, false},
};

// For every field with a value: the field and a value below, equal to and
// above the sample cube's.
struct FieldRow {
  const char* name;
  int32_t field;
  CFieldValue below, equal, above;
};

// The values also fix how each kind is ordered. Text compares by code unit: a prefix sorts below
// the longer text, and "c:" sorts above "C:\cubes\a.cube" because lower case letters have higher
// codes. Sets compare element by element on the login ids, so {A1} is below {A1, A2}, which is
// below {A2}. Status and job id are signed, while size and the hit counts are unsigned.
std::vector<FieldRow> FieldRows() {
  const DateTime creation(45000.25);
  return {
      {"instance id", LyrCubeInfoInstanceId, Guid(G(0x0F, 0xFF)), Guid(G(0x10)), Guid(G(0x10, 1))},
      {"definition id", LyrCubeInfoDefinitionId, Guid(G(0x1F)), Guid(G(0x20)), Guid(G(0x21))},
      {"name", LyrCubeInfoName, Text(u"Sale"), Text(u"Sales"), Text(u"Sales ")},
      {"owner name", LyrCubeInfoOwnerName, Text(u"A"), Text(u"Ann"), Text(u"B")},
      {"status (signed)", LyrCubeInfoStatus, Int(INT32_MIN), Int(static_cast<int32_t>(0x80000042u)), Int(0)},
      {"size (unsigned)", LyrCubeInfoSize, Int(5), Int(-1), Int(-1) /* no uint32 above; see below */},
      {"hit count", LyrCubeInfoHitCount, Int(6), Int(7), Int(-8) /* 0xFFFFFFF8 unsigned */},
      {"total hit count", LyrCubeInfoTotalHitCount, Int(0), Int(0x10), Int(0x11)},
      {"update time", LyrCubeInfoUpdateTime, Date(45001.4), Date(45001.5), Date(45001.6)},
      {"last hit time", LyrCubeInfoLastHitTime, Date(1.0), Date(45002.75), Date(99999.0)},
      {"last update job id", LyrCubeInfoLastUpdateJobId, Int(-4), Int(-3), Int(0)},
      {"creation time", LyrCubeInfoCreationTime, Date(0.0), Date(45000.25), Date(45000.26)},
      {"file path", LyrCubeInfoFilePath, Text(u"C:\\cubes\\"), Text(u"C:\\cubes\\a.cube"), Text(u"c:")},
      {"use count", LyrCubeInfoUseCount, Int(1), Int(2), Int(3)},
      {"owner id", LyrCubeInfoOwnerId, Guid(G(0x2F)), Guid(G(0x30)), Guid(G(0x31))},
      {"db connections (login ids)", LyrCubeInfoDBConnectionId, Set({G(0xA1)}), Set({G(0xA1), G(0xA2)}),
       Set({G(0xA2)})},
  };
}

TEST(CubeInfoMatch, RelationalOperatorsOnEveryField) {
  for (const FieldRow& row : FieldRows()) {
    for (const RelationRow& relation : kRelations) {
      SCOPED_TRACE(std::string(row.name) + ", op " + std::to_string(relation.op));
      // The sample's size is already the largest uint32, so nothing lies above it, and its row
      // repeats the equal value in that place.
      const bool aboveTestable = row.field != LyrCubeInfoSize;
      // The same value goes in as both bounds, so that the Between row of the table can be checked
      // in the same loop.
      EXPECT_EQ(Passes(row.field, relation.op, row.below, row.below), relation.below);
      EXPECT_EQ(Passes(row.field, relation.op, row.equal, row.equal), relation.equal);
      if (aboveTestable) {
        EXPECT_EQ(Passes(row.field, relation.op, row.above, row.above), relation.above);
      }
    }
    // Between with distinct bounds, and without a second value.
    SCOPED_TRACE(row.name);
    // The cube's value is the upper bound here and still passes, so that end is inclusive.
    EXPECT_TRUE(Passes(row.field, ZrCOMShared::LyrBetween, row.below, row.equal));
    // Swapped bounds are not put in order: the cube would have to be at least the higher value and
    // at most the lower one, so nothing passes.
    EXPECT_FALSE(Passes(row.field, ZrCOMShared::LyrBetween, row.equal, row.below));
    // The value equals the cube's, so only the missing upper bound can make this fail.
    EXPECT_FALSE(Passes(row.field, ZrCOMShared::LyrBetween, row.equal));
  }
}

// Any depends on the kind of value. Integers pass when they share a bit: status 0x80000042 and
// 0x41 have 0x40 in common. Sets pass when they share a login id. Text, GUIDs and dates have no
// parts to share, so Any means equality for them.
TEST(CubeInfoMatch, AnyAndNotAny) {
  struct Row {
    const char* name;
    int32_t field;
    CFieldValue value;
    bool any;
  };
  // The less obvious rows come from the bit patterns: job id -3 is 0xFFFFFFFD and so has bit 1,
  // while use count 2 does not. A value of 0 or an empty set has nothing to share and never passes
  // Any.
  const Row rows[] = {
      {"status shares bit 0x40", LyrCubeInfoStatus, Int(0x40 | 0x1), true},
      {"status shares the top bit", LyrCubeInfoStatus, Int(static_cast<int32_t>(0x80000000u)), true},
      {"status shares no bit", LyrCubeInfoStatus, Int(0x800 | 0x10000), false},
      {"no bits at all", LyrCubeInfoStatus, Int(0), false},
      {"size bits, read signed", LyrCubeInfoSize, Int(-1), true},
      {"hit count 7 has bit 4", LyrCubeInfoHitCount, Int(4), true},
      {"total hit count 0x10 lacks bit 1", LyrCubeInfoTotalHitCount, Int(1), false},
      {"job id -3", LyrCubeInfoLastUpdateJobId, Int(1), true},
      {"use count 2", LyrCubeInfoUseCount, Int(1), false},
      {"login ids intersect", LyrCubeInfoDBConnectionId, Set({G(0xA2), G(0xFF)}), true},
      {"connection ids are not login ids", LyrCubeInfoDBConnectionId, Set({G(0xC1), G(0xC2)}), false},
      {"empty set", LyrCubeInfoDBConnectionId, Set({}), false},
      {"text: Any is equality", LyrCubeInfoName, Text(u"Sales"), true},
      {"text: no substring", LyrCubeInfoName, Text(u"Sal"), false},
      {"GUID: Any is equality", LyrCubeInfoOwnerId, Guid(G(0x30)), true},
      {"GUID other", LyrCubeInfoInstanceId, Guid(G(0x30)), false},
      {"date: Any is equality", LyrCubeInfoCreationTime, Date(45000.25), true},
      {"date other", LyrCubeInfoUpdateTime, Date(45000.25), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Passes(row.field, ZrCOMShared::LyrAny, row.value), row.any);
    // NotAny is the exact opposite here because each value has the kind its field needs.
    EXPECT_EQ(Passes(row.field, ZrCOMShared::LyrNotAny, row.value), !row.any);
  }
}

TEST(CubeInfoMatch, UnsignedFieldsCompareUnsignedAndSignedFieldsSigned) {
  // size is 0xFFFFFFFF KB: above every other uint32.
  EXPECT_TRUE(Passes(LyrCubeInfoSize, ZrCOMShared::LyrLess, Int(static_cast<int32_t>(0xFFFFFFFEu))));
  // This asks whether 0 is greater than the size. Read as signed, the size would be -1 and the
  // filter would pass, so the false result shows the unsigned reading.
  EXPECT_FALSE(Passes(LyrCubeInfoSize, ZrCOMShared::LyrGreater, Int(0)));
  // status 0x80000042 read signed is negative: below 0.
  EXPECT_TRUE(Passes(LyrCubeInfoStatus, ZrCOMShared::LyrGreater, Int(0)));
  // hit count 7 against 0xFFFFFFF8: below it when unsigned.
  EXPECT_TRUE(Passes(LyrCubeInfoHitCount, ZrCOMShared::LyrGreater, Int(-8)));
}

// A value of the wrong kind is not converted and raises no error; the filter just fails. The text
// "66" is not parsed for a status, and a single GUID is not taken as a set of one. Fields without
// a value to match behave the same way.
TEST(CubeInfoMatch, ValuesOfAnotherKindAndFieldsWithoutValueNeverPass) {
  struct Row {
    const char* name;
    int32_t field;
    CFieldValue value;
  };
  const Row rows[] = {
      {"text on status", LyrCubeInfoStatus, Text(u"66")},
      {"int on name", LyrCubeInfoName, Int(0)},
      {"GUID on creation time", LyrCubeInfoCreationTime, Guid(G(0))},
      {"date on owner id", LyrCubeInfoOwnerId, Date(0.0)},
      {"GUID on db connections", LyrCubeInfoDBConnectionId, Guid(G(0xA1))},
      {"set on instance id", LyrCubeInfoInstanceId, Set({G(0x10)})},
      {"text on size", LyrCubeInfoSize, Text(u"")},
      {"no value", LyrCubeInfoUseCount, CFieldValue()},
      {"project", LyrCubeInfoProject, Guid(G(0x10))},
      {"field 4", 4, Text(u"Sales")},
      {"field 11", 11, Int(0)},
      {"field 19", 19, Int(0)},
      {"field 0", 0, Int(0)},
      {"field 21", 21, Int(0)},
  };
  for (const Row& row : rows) {
    // The value is passed as both bounds too, so Between cannot fail merely because its second
    // value is missing.
    for (int32_t op = -1; op <= 8; ++op) {
      SCOPED_TRACE(std::string(row.name) + ", op " + std::to_string(op));
      EXPECT_FALSE(Passes(row.field, op, row.value, row.value));
    }
  }
}

// A condition is an AND of entries, and each entry is an OR of filters. The three filters have
// known results against the sample, so every outcome below follows from how they are grouped.
TEST(CubeInfoMatch, EntriesAreRequiredAndFiltersWithinAnEntryAreAlternatives) {
  const CFieldFilter statusHas2(LyrCubeInfoStatus, ZrCOMShared::LyrAny, Int(0x2));      // passes
  const CFieldFilter sizeIsZero(LyrCubeInfoSize, ZrCOMShared::LyrEqual, Int(0));        // fails
  const CFieldFilter nameIsSales(LyrCubeInfoName, ZrCOMShared::LyrEqual, Text(u"Sales"));  // passes
  const CubeInfoRecord cube = SampleCube();

  // Without entries nothing is required, so every cube matches.
  EXPECT_TRUE(MatchCubeInfoRecord(cube, CCondition()));

  CCondition either;
  // One entry with a failing and a passing filter: one alternative is enough.
  either.InsertEntry({sizeIsZero, statusHas2});
  EXPECT_TRUE(MatchCubeInfoRecord(cube, either));

  CCondition both;
  // The same two filters in separate entries are both required, and the size filter fails.
  both.InsertEntry({sizeIsZero});
  both.InsertEntry({statusHas2});
  EXPECT_FALSE(MatchCubeInfoRecord(cube, both));

  CCondition neverMatching;
  // The fields 3, 4, 11 and 19 have no value to match, so an entry made only of them rules out
  // every cube.
  neverMatching.InsertEntry({CFieldFilter(3, 4, Guid(G(0))), CFieldFilter(4, 4, Text(u"")),
                             CFieldFilter(11, 7, Int(1)), CFieldFilter(19, 7, Int(1))});
  EXPECT_FALSE(MatchCubeInfoRecord(cube, neverMatching));

  CCondition emptyEntry;
  // An entry without filters has no alternative that could pass, so it fails the whole condition.
  // That is the opposite of a condition without entries.
  emptyEntry.InsertEntry({});
  EXPECT_FALSE(MatchCubeInfoRecord(cube, emptyEntry));

  // Insert: one field's filters become alternatives, other fields required.
  CCondition inserted;
  inserted.Insert(CFieldFilter(LyrCubeInfoName, ZrCOMShared::LyrEqual, Text(u"Other")));
  inserted.Insert(sizeIsZero);
  // Joins the entry that already holds the other name filter, so there are two entries after three
  // inserts. The name entry now passes through this filter, but the size entry still fails.
  inserted.Insert(nameIsSales);
  EXPECT_EQ(inserted.EntryCount(), 2u);
  EXPECT_FALSE(MatchCubeInfoRecord(cube, inserted));
  // Becomes an alternative in the size entry. It asks whether 0 is less than 0xFFFFFFFF, which
  // holds unsigned, so both entries now pass.
  inserted.Insert(CFieldFilter(LyrCubeInfoSize, ZrCOMShared::LyrLess, Int(0)));
  EXPECT_EQ(inserted.EntryCount(), 2u);
  EXPECT_TRUE(MatchCubeInfoRecord(cube, inserted));
}

// Reads fields out as values instead of matching them. Integers come out signed even where
// matching is unsigned: the status prints as -2147483582, which is 0x80000042, and the size as -1.
// The connections come out as text listing the connection ids, although filters on that field
// compare login ids.
TEST(CubeInfoMatch, FieldValues) {
  const CubeInfoRecord cube = SampleCube();
  struct Row {
    int32_t field;
    CFieldValue::Kind kind;
    std::u16string text;
  };
  const Row rows[] = {
      {LyrCubeInfoInstanceId, CFieldValue::Kind::Guid, u"00000010000000000000000000000000"},
      {LyrCubeInfoName, CFieldValue::Kind::Text, u"Sales"},
      {LyrCubeInfoOwnerName, CFieldValue::Kind::Text, u"Ann"},
      {LyrCubeInfoStatus, CFieldValue::Kind::Int, u"-2147483582"},
      {LyrCubeInfoSize, CFieldValue::Kind::Int, u"-1"},
      {LyrCubeInfoTotalHitCount, CFieldValue::Kind::Int, u"16"},
      {LyrCubeInfoCreationTime, CFieldValue::Kind::DateTime, u"2023-03-15 06:00:00"},
      {LyrCubeInfoDBConnectionId, CFieldValue::Kind::Text,
       u"000000C1000000000000000000000000;000000C2000000000000000000000000"},
  };
  for (const Row& row : rows) {
    CFieldValue value;
    GetCubeInfoRecordFieldValue(cube, row.field, value);
    EXPECT_EQ(value.Field(), row.field);
    EXPECT_EQ(value.GetKind(), row.kind) << row.field;
    EXPECT_EQ(value.ToText(), row.text) << row.field;
  }
  // For a field that has no value the function leaves the output as it was, so a caller must not
  // take the result for that field's value. The number 99 makes this visible.
  for (int32_t field : {3, 4, 11, 19, 0, 21}) {
    CFieldValue untouched;
    untouched.Set(99, 5);
    GetCubeInfoRecordFieldValue(cube, field, untouched);
    EXPECT_EQ(untouched.Field(), 99) << field;
  }
}

class CubeInfoObjectMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use a null
    // info_.
    ASSERT_EQ(ZrCOMShared::CLYRCubeInfo::Create(info_.Receive()), S_OK);
    info_->SetRecord(SampleCube());
  }
  ZrCOM::ComPtr<CComObject<ZrCOMShared::CLYRCubeInfo>> info_;
};

// Two entries on different fields both pass at first. After the owner name changes, the same
// condition fails, so the match reads the object's current fields on each call.
TEST_F(CubeInfoObjectMatch, ReadsTheObjectsFields) {
  CCondition condition;
  condition.Insert(CFieldFilter(LyrCubeInfoDBConnectionId, ZrCOMShared::LyrEqual, Set({G(0xA1), G(0xA2)})));
  condition.Insert(CFieldFilter(LyrCubeInfoOwnerName, ZrCOMShared::LyrEqual, Text(u"Ann")));
  EXPECT_TRUE(MatchCubeInfoCondition(*info_.Get(), condition));
  info_->SetField(&CubeInfoRecord::ownerName, ZrCOM::Bstr(u"Bob"));
  EXPECT_FALSE(MatchCubeInfoCondition(*info_.Get(), condition));

  CFieldValue value;
  GetCubeInfoFieldValue(*info_.Get(), LyrCubeInfoOwnerName, value);
  EXPECT_EQ(value.ToText(), u"Bob");
}

// The first element of a parsed text.
ZrCOM::ComPtr<IXMLDOMElement> ElementOf(const std::u16string& xml) {
  ZrCOM::ComPtr<IXMLDOMDocument> document;
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros return without a value, which
  // does not compile in a function that returns one.
  EXPECT_EQ(CreateXMLDOMDocument(document.Receive()), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(ZrCOM::Bstr(xml).Get(), &ok), S_OK) << ZrBase::WideCharToUTF8(xml);
  ZrCOM::ComPtr<IXMLDOMElement> element;
  EXPECT_EQ(document->get_documentElement(element.Receive()), S_OK);
  // The local document pointer is released on return, so callers rely on the element being usable
  // by itself.
  return element;
}

// A missing field attribute means 5 and a missing op means 4. The second value is read for op 5,
// from v2. How strict the reading is depends on the type: a malformed single GUID becomes the null
// GUID, while a malformed number, date or GUID list is refused with E_INVALIDARG. An empty or
// missing list with op 6 succeeds without producing a filter.
TEST(CubeInfoFilterXml, ReadsEachFieldByItsType) {
  struct Row {
    const char16_t* xml;
    HRESULT result;
    // A missing text or date shows as the kind's initial value plus "absent", and a missing v2
    // also sets that mark. A missing integer reads as 0 without it.
    const char* filter;  // "field op v[ / w][ absent]", or "" for none
    // Only an operator that the field does not support gives a message. Other refusals leave the
    // text empty, which is why this has a default.
    const char16_t* refusal = u"";
  };
  const Row rows[] = {
      {u"<ff/>", S_OK, "5 4  absent"},
      {u"<ff v='&lt;a&gt; &amp; b'/>", S_OK, "5 4 <a> & b"},
      {u"<ff field='6' op='7' v='x'/>", S_OK, "6 7 x"},
      {u"<ff field='16' op='5' v='a'/>", S_OK, "16 5 a /  absent"},
      {u"<ff field='1' v='{00000001-0000-0000-0000-0000000000AB}'/>", S_OK, "1 4 000000010000000000000000000000AB"},
      {u"<ff field='2' v='not a guid'/>", S_OK, "2 4 00000000000000000000000000000000"},
      {u"<ff field='18' op='5' v='00000001000000000000000000000000' v2='00000002-0000-0000-0000-000000000000'/>",
       S_OK, "18 5 00000001000000000000000000000000 / 00000002000000000000000000000000"},
      {u"<ff field='3' v='00000009000000000000000000000000'/>", S_OK, "3 4 00000009000000000000000000000000"},
      {u"<ff field='7' op='6' v='2048'/>", S_OK, "7 6 2048"},
      {u"<ff field='8'/>", S_OK, "8 4 0"},
      {u"<ff field='9' op='5' v='-1' v2='3'/>", S_OK, "9 5 -1 / 3"},
      {u"<ff field='8' v='12x'/>", E_INVALIDARG, ""},
      {u"<ff field='8' v='99999999999'/>", E_INVALIDARG, ""},
      {u"<ff field='12' v='2024-02-29 13:14:15'/>", S_OK, "12 4 2024-02-29 13:14:15"},
      {u"<ff field='13' op='2' v='2024-02-28'/>", S_OK, "13 2 2024-02-28 00:00:00"},
      {u"<ff field='15'/>", S_OK, "15 4 1899-12-30 00:00:00 absent"},
      {u"<ff field='15' v='2023-02-29'/>", E_INVALIDARG, ""},
      {u"<ff field='15' v='yesterday'/>", E_INVALIDARG, ""},
      {u"<ff field='20' v='000000A1000000000000000000000000; {000000A2-0000-0000-0000-000000000000}'/>", S_OK,
       "20 4 000000A1000000000000000000000000;000000A2000000000000000000000000"},
      {u"<ff field='20' op='6' v=''/>", S_OK, ""},
      {u"<ff field='20' op='6'/>", S_OK, ""},
      {u"<ff field='20' v='000000A1000000000000000000000000;nope'/>", E_INVALIDARG, ""},
      {u"<ff field='20' op='5' v='000000A1000000000000000000000000'/>", E_INVALIDARG, "",
       u"LyrCubeInfoDBConnectionId only support LyrEqual and LyrAny operator"},
      {u"<ff field='5' op='6' v='x'/>", E_INVALIDARG, "", u"LyrAny operator not supported for this field"},
      {u"<ff field='1' op='6' v='x'/>", E_INVALIDARG, "", u"LyrAny operator not supported for this field"},
      {u"<ff field='4'/>", E_INVALIDARG, ""},
      {u"<ff field='11'/>", E_INVALIDARG, ""},
      {u"<ff field='19'/>", E_INVALIDARG, ""},
      {u"<ff field='21'/>", E_INVALIDARG, ""},
      {u"<ff field='0'/>", E_INVALIDARG, ""},
      {u"<ff field='five'/>", E_INVALIDARG, ""},
      {u"<ff op=' 4'/>", E_INVALIDARG, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ZrBase::WideCharToUTF8(row.xml));
    ZrCOM::ComPtr<IXMLDOMElement> ff = ElementOf(row.xml);
    // Created anew for each row, so a filter or message from an earlier row cannot carry over.
    FieldFilterReading reading;
    EXPECT_EQ(ReadFieldFilter(ff.Get(), reading), row.result);
    std::string described;
    // Success does not guarantee a filter, so it has to be tested before use; the empty list for
    // field 20 is such a case.
    if (reading.filter) {
      const CFieldFilter& f = *reading.filter;
      described = std::to_string(f.Field()) + " " + std::to_string(f.Op()) + " " +
                  ZrBase::WideCharToUTF8(f.Value().ToText());
      if (f.SecondValue() != nullptr) described += " / " + ZrBase::WideCharToUTF8(f.SecondValue()->ToText());
      if (reading.valueAbsent) described += " absent";
      // The value carries the field number as well, and both must name the same field.
      EXPECT_EQ(f.Value().Field(), f.Field());
    }
    // Compared outside the if, so a row with an empty description also proves that no filter was
    // produced.
    EXPECT_EQ(described, row.filter);
    EXPECT_EQ(reading.refusal, std::u16string_view(row.refusal));
  }
}

#if defined(CUBESERVER_LOCK_CHECK)
// The object-store lock may never be held while a cube's lock is taken, so
// the checker shows whether the match takes the cube's lock.
TEST_F(CubeInfoObjectMatch, AnEmptyConditionTakesNoLock) {
  // Stands in the role of a caller that already holds the store lock, the order that the checker
  // forbids for a cube's lock.
  ZrSynch::CriticalSection storeLock(ZrSynch::LockCategory::kObjectStoreLock);
  ZrSynch::CriticalSection::SmartLock held(storeLock);
  // Passes only if an empty condition is answered before the cube's lock is taken.
  EXPECT_TRUE(MatchCubeInfoCondition(*info_.Get(), CCondition()));
  CCondition condition;
  condition.Insert(CFieldFilter(LyrCubeInfoName, ZrCOMShared::LyrEqual, Text(u"Sales")));
  // One filter is enough to need the object's fields, and so its lock. gtest runs the statement in
  // a child process, so the checker's abort ends that child and not the test run.
  EXPECT_DEATH(MatchCubeInfoCondition(*info_.Get(), condition), "");
}
#endif

}  // namespace
