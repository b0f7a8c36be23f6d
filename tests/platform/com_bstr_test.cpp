/*
 * Checks the BSTR functions and the Bstr owner against the memory layout that callers rely on: a
 * 32-bit byte count just before the text and a terminator after it. The first test works on raw
 * strings and must free each one by hand. The others cover null input and the passing of ownership
 * from one Bstr to the next.
 */
#include <gtest/gtest.h>

#include "platform/com/bstr.h"

namespace {

TEST(BstrTest, LengthPrefixAndTerminator) {
  BSTR text = SysAllocString(u"cube");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 4u);
  EXPECT_EQ(SysStringByteLen(text), 8u);
  // The prefix counts bytes, not characters: four UTF-16 units give 8.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(text)[-1], 8u);
  EXPECT_EQ(text[4], u'\0');

  // Embedded zeros count; an odd byte length rounds the unit length down.
  BSTR withZero = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(ZrCOM::BstrView(withZero), std::u16string_view(u"a\0b", 3));
  BSTR odd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(reinterpret_cast<const char*>(odd)[3], '\0');

  EXPECT_TRUE(SysReAllocString(&text, text + 2));  // source inside the target
  EXPECT_EQ(ZrCOM::BstrView(text), u"be");
  SysFreeString(text);
  SysFreeString(withZero);
  SysFreeString(odd);
}

TEST(BstrTest, NullReadsAsEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_TRUE(ZrCOM::BstrView(nullptr).empty());
  SysFreeString(nullptr);

  const ZrCOM::Bstr null;
  const ZrCOM::Bstr empty(u"");
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(empty.IsNull());
  EXPECT_EQ(null, empty);
  // Starts non-null, so the check below proves that CopyTo writes a null.
  BSTR out = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(null.CopyTo(&out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFF), nullptr);  // too long for the prefix
}

TEST(BstrTest, OwnerCopiesMovesAndHandsOut) {
  ZrCOM::Bstr name(u"LYRCubeServer Class");
  ZrCOM::Bstr copy = name;
  EXPECT_NE(copy.Get(), name.Get());
  EXPECT_EQ(copy.ToU16String(), u"LYRCubeServer Class");
  ZrCOM::Bstr moved = std::move(copy);
  EXPECT_TRUE(copy.IsNull());  // NOLINT(bugprone-use-after-move)
  BSTR detached = moved.Detach();
  // After Detach no Bstr owns the string, so it has to be attached again or freed by hand.
  ZrCOM::Bstr owner = ZrCOM::Bstr::Attach(detached);
  EXPECT_EQ(owner, name);
  *owner.Receive() = SysAllocString(u"other");
  EXPECT_EQ(owner.View(), u"other");
}

}  // namespace
