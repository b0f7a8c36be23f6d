/*
 * Checks placeholder filling, chains of messages and conversion between UTF-8 and UTF-16. A
 * message carries a domain, an ID and a text with placeholders, and wrapping or prepending puts
 * the newer message on top. The strict converters throw such a message on bad input, while the
 * lossy one substitutes a character.
 */
#include <gtest/gtest.h>

#include "platform/base/message.h"
#include "platform/base/utf.h"

namespace {

using ZrBase::FormatPlaceholders;

struct PlaceholderCase {
  std::u16string pattern;
  std::vector<std::u16string> arguments;
  std::u16string expected;
};

TEST(Placeholders, SubstitutesInOnePass) {
  // In the last row "%10" is the tenth argument, "j", and not "%1" followed by a zero.
  const std::vector<PlaceholderCase> cases = {
      {u"a %1 b %2", {u"x", u"y"}, u"a x b y"},
      {u"%2%1", {u"x", u"y"}, u"yx"},
      // An argument holding a placeholder is never expanded again.
      {u"%1 and %2", {u"%2", u"%1"}, u"%2 and %1"},
      {u"%1", {u"%1%1%1"}, u"%1%1%1"},
      // Missing arguments leave the placeholder; "%%" is a percent sign.
      {u"%3 %1", {u"x"}, u"%3 x"},
      {u"100%% %1", {u"done"}, u"100% done"},
      {u"trailing %", {}, u"trailing %"},
      {u"%10 %1", {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"}, u"j a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatPlaceholders(c.pattern, c.arguments), c.expected);
  }
}

TEST(Message, WrapAndPrependBuildTheChain) {
  ZrBase::Message inner(ZrBase::MESSAGE_DOMAIN_WIN32_API, 5);
  // Works in place: inner becomes the server message and the old error 5 its cause. The argument
  // streamed in next therefore fills the "%1" of the new outer text.
  inner.WrapBy(ZrBase::Message(ZrBase::MESSAGE_DOMAIN_SERVER, 0x12345678, u"Failed to open '%1'."));
  inner << u"C:\\a.cube";
  EXPECT_EQ(inner.GetDomain(), ZrBase::MESSAGE_DOMAIN_SERVER);
  ASSERT_NE(inner.GetCause(), nullptr);
  EXPECT_EQ(inner.GetCause()->GetID(), 5u);
  EXPECT_EQ(inner.GetText(), u"Failed to open 'C:\\a.cube'.");

  // An empty message serves as the start of a collection and adds no line to the full text.
  ZrBase::Message collection;
  collection.PrependBy(ZrBase::Message(ZrBase::MESSAGE_DOMAIN_SERVER, 1, u"first"));
  collection.PrependBy(ZrBase::Message(ZrBase::MESSAGE_DOMAIN_SERVER, 2, u"second"));
  EXPECT_EQ(collection.GetID(), 2u);
  EXPECT_EQ(collection.GetFullText(), u"second\nfirst");
}

TEST(Utf, RoundTripsAndRefusesInvalidInput) {
  const std::u16string text = u"Cube \u00e9\u4e2d \U0001F600";
  EXPECT_EQ(ZrBase::UTF8ToWideChar(ZrBase::WideCharToUTF8(text)), text);

  const std::u16string loneSurrogates[] = {std::u16string(1, char16_t(0xD800)), std::u16string(u"a") + char16_t(0xDC00)};
  for (const auto& bad : loneSurrogates) {
    EXPECT_THROW(ZrBase::WideCharToUTF8(bad), ZrBase::Message);
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    EXPECT_EQ(ZrBase::WideCharToUTF8Lossy(bad).find("\xEF\xBF\xBD") != std::string::npos, true);
  }
  // In order: two overlong forms, the surrogate U+D800, U+110000 just past the last code point, a
  // sequence cut short, a continuation byte on its own, and a byte UTF-8 does not use.
  const std::string badUtf8[] = {"\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF"};
  for (const auto& bad : badUtf8) {
    EXPECT_THROW(ZrBase::UTF8ToWideChar(bad), ZrBase::Message) << bad.size();
  }
}

}  // namespace
