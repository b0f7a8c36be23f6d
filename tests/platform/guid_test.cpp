/*
 * Checks how a GUID is laid out in memory, written as text, parsed, created and ordered. One
 * sample value serves as the expected result for layout, text and parsing, and as the largest key
 * in the ordering test. The tests share nothing but that constant, so they can run in any order.
 * Text and parsing are checked against literals rather than against each other, so an error made
 * alike in both directions still shows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/base/guid_text.h"
#include "platform/com/guid.h"

namespace {

// Parsed during compilation, which lets the static_assert below check the fields before any test
// runs.
constexpr GUID kServerClass = ZrCOM::MakeGuid("{55D6940A-B359-4297-B982-6802F5766EBD}");

TEST(GuidTest, LayoutAndTextKeepTheFourWordOrder) {
  static_assert(kServerClass.Data1 == 0x55D6940Au && kServerClass.Data2 == 0xB359 && kServerClass.Data3 == 0x4297);
  // Data1 0x55D6940A is stored as 0A 94 D6 55 and Data2 0xB359 as 59 B3, while the bytes of Data4
  // stand as in the text. The comparison relies on a little-endian machine.
  const uint8_t bytes[16] = {0x0A, 0x94, 0xD6, 0x55, 0x59, 0xB3, 0x97, 0x42,
                             0xB9, 0x82, 0x68, 0x02, 0xF5, 0x76, 0x6E, 0xBD};
  EXPECT_EQ(0, std::memcmp(&kServerClass, bytes, sizeof(bytes)));  // Data1..3 little-endian, Data4 as is
  EXPECT_EQ(ZrBase::Guid2String(kServerClass), u"55D6940AB3594297B9826802F5766EBD");
  EXPECT_EQ(ZrBase::Guid2RegistryString(kServerClass), u"{55D6940A-B359-4297-B982-6802F5766EBD}");
}

TEST(GuidTest, ParsingAcceptsOnlyTheThreeForms) {
  struct Case {
    const char16_t* text;
    bool accepted;
  };
  const Case cases[] = {
      {u"{55D6940A-B359-4297-B982-6802F5766EBD}", true},
      {u"{55d6940a-b359-4297-b982-6802f5766ebd}", true},
      {u"55D6940A-B359-4297-B982-6802F5766EBD", true},
      {u"55d6940ab3594297B9826802F5766EBD", true},
      {u"", false},
      {u"{55D6940AB3594297B9826802F5766EBD}", false},    // braced plain
      {u"{55D6940A-B359-4297-B982-6802F5766EBD", false},   // one brace
      {u"55D6940A-B359-4297-B982-6802F5766EBD}", false},
      {u" 55D6940A-B359-4297-B982-6802F5766EBD", false},  // space
      {u"55D6940A-B359-4297-B9826-802F5766EBD", false},   // dash misplaced
      {u"55D6940AB3594297B9826802F5766EB", false},         // 31 digits
      {u"55D6940AB3594297B9826802F5766EBDA", false},       // 33 digits
      {u"55D6940AB3594297B9826802F5766EBG", false},        // not hex
      {u"+5D6940A-B359-4297-B982-6802F5766EBD", false},
      {u"55D6940A-B359-4297-B982-6802F5766EB\u0661", false},  // non-ASCII digit
  };
  for (const Case& c : cases) {
    // Reset for each text, so a refused one that had already stored some digits would differ from
    // GUID_NULL.
    GUID parsed = GUID_NULL;
    EXPECT_EQ(ZrBase::String2Guid(c.text, parsed), c.accepted) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(parsed, c.accepted ? kServerClass : GUID_NULL);
  }
  // Starts from a real value because the loop above starts from GUID_NULL and could not notice a
  // parser that clears its output on failure.
  GUID untouched = kServerClass;
  EXPECT_FALSE(ZrBase::String2Guid(static_cast<const char16_t*>(nullptr), untouched));
  EXPECT_FALSE(ZrBase::String2Guid(std::string_view("nonsense"), untouched));
  EXPECT_EQ(untouched, kServerClass);
}

TEST(GuidTest, CreatedGuidsAreRandomVersionFour) {
  std::unordered_set<GUID> seen;
  for (int i = 0; i < 64; ++i) {
    GUID guid;
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    // The top four bits of Data3 hold the version. The mask in the next check keeps the top two
    // bits of Data4[0], so that byte must lie between 0x80 and 0xBF.
    EXPECT_EQ(guid.Data3 >> 12, 4);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    EXPECT_TRUE(seen.insert(guid).second);
  }
  EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

// GUIDs order by their four 32-bit words as unsigned numbers, first to last:
// Data1 first; where a member-wise order would look at Data2 before Data3 and
// at the bytes of Data4 first to last, the words weigh Data3 above Data2 and
// the last byte of each half of Data4 highest.
TEST(GuidTest, OrderIsByTheFourWords) {
  // Every bit after Data1 is set in the low value and clear in the high one, so only Data1, 1
  // against 2, can put them in this order.
  const GUID low = ZrCOM::MakeGuid("00000001-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
  const GUID high = ZrCOM::MakeGuid("00000002-0000-0000-0000-000000000000");
  const std::set<GUID> ordered{high, low, kServerClass};
  EXPECT_EQ(*ordered.begin(), low);
  EXPECT_EQ(*ordered.rbegin(), kServerClass);
  EXPECT_TRUE(IsEqualGUID(low, low) && !IsEqualGUID(low, high));

  // In the first row the second word is Data3 above Data2, so 0x00010002 is less than 0x00020001.
  // In the second, the bytes 1, 0, 0, 0 make 0x00000001 and 0, 0, 0, 1 make 0x01000000.
  struct Row {
    const char* name;
    GUID less;
    GUID greater;
  } rows[] = {
      {"Data3 above Data2", GUID{1, 0x0002, 0x0001, {}}, GUID{1, 0x0001, 0x0002, {}}},
      {"last byte of the third word highest", GUID{1, 0, 0, {1, 0, 0, 0}}, GUID{1, 0, 0, {0, 0, 0, 1}}},
      {"last byte of the fourth word highest", GUID{1, 0, 0, {0, 0, 0, 0, 9, 0, 0, 0}},
       GUID{1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}},
      {"the third word before the fourth", GUID{1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}},
       GUID{1, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}}},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(row.less < row.greater) << row.name;
    // The reverse must be false as well: a std::set needs a strict order and would misplace keys
    // that are each less than the other.
    EXPECT_FALSE(row.greater < row.less) << row.name;
    EXPECT_EQ(std::set<GUID>({row.greater, row.less}).begin()->Data4[0], row.less.Data4[0]) << row.name;
  }
}

}  // namespace
