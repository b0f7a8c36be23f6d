/*
 * These tests check message template lookup, argument substitution and the choice of language. A
 * template registered in a local ResourceBundle is fetched by key into a string, and a formatter
 * that has already collected its arguments through << then fills the numbered placeholders. The
 * language test compares the thread's setting with that of the process, inside and outside a
 * scoped override.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/guid.h"
#include "platform/resource/language.h"
#include "platform/resource/message_formatter.h"
#include "platform/resource/resource_bundle.h"

namespace {

using ZrResource::ResourceBundle;

// A fresh formatter for each call keeps the arguments of one case out of the next; the first
// argument streamed in fills %1, the second %2.
std::string FormatWith(const std::u16string& messageTemplate, const std::vector<std::u16string>& arguments) {
  auto formatter = ZrResource::GetMessageFormatter();
  for (const auto& argument : arguments) *formatter << argument;
  return formatter->Format(messageTemplate);
}

// Substitution has to be a single pass. With the arguments "%2" and "%1", a second scan would
// replace the text just inserted, while the expected result keeps both as they came. A placeholder
// with no argument, such as %2 in the last case, stays in the text.
TEST(Resource, RegisteredTemplateTakesHostileArgumentsLiterally) {
  ResourceBundle bundle;
  bundle.RegisterTemplate("KPL_CUBE_FILE", u"Cannot read cube file '%1' (%2).");
  std::u16string messageTemplate;
  ASSERT_TRUE(bundle.GetMessageTemplate(static_cast<HRESULT>(0x8006FBF7u), 1033, "KPL_CUBE_FILE", messageTemplate));

  struct Case {
    std::vector<std::u16string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{u"%2", u"%1"}, "Cannot read cube file '%2' (%1)."},
      {{u"C:\\%1%1%1.cube", u"{0} %s %n %%"}, "Cannot read cube file 'C:\\%1%1%1.cube' ({0} %s %n %%)."},
      {{u"only one"}, "Cannot read cube file 'only one' (%2)."},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWith(messageTemplate, c.arguments), c.expected);
}

TEST(Resource, LooksUpByLanguageWithFallbackAndByCode) {
  ResourceBundle bundle;
  bundle.RegisterTemplate("KPL_CUBE_OFFLINE", u"Cube %1 is offline.");
  bundle.RegisterTemplate("KPL_CUBE_OFFLINE", u"Cube %1 ist offline.", 1031);
  bundle.RegisterText(411104, u"Cube Server");
  std::u16string text;
  ASSERT_TRUE(bundle.GetMessageTemplate(0, 1031, "KPL_CUBE_OFFLINE", text));
  EXPECT_EQ(text, u"Cube %1 ist offline.");
  // Nothing is registered for 1036, so the lookup falls back to the template registered without a
  // language.
  ASSERT_TRUE(bundle.GetMessageTemplate(0, 1036, "KPL_CUBE_OFFLINE", text));
  EXPECT_EQ(text, u"Cube %1 is offline.");
  ASSERT_TRUE(bundle.GetMessageTemplate(411104, 1031, "hr", text));  // no such key: the code's text
  EXPECT_EQ(text, u"Cube Server");
  // The preset value shows that a failed lookup leaves the output string alone.
  text = u"untouched";
  EXPECT_FALSE(bundle.GetMessageTemplate(1, 1033, "NOT_THERE", text));
  EXPECT_EQ(text, u"untouched");
}

TEST(Resource, ThreadLanguageIsPerThreadAndFollowsTheProcess) {
  const ZrResource::LanguageID process = ZrResource::GetProcessLanguageID();
  EXPECT_EQ(ZrResource::GetThreadLanguageID(), process);
  {
    ZrResource::ScopedThreadLanguage german(1031);
    EXPECT_EQ(ZrResource::GetThreadLanguageID(), 1031u);
    ZrResource::LanguageID seenElsewhere = 0;
    // Joining at once makes the captured variable ready to read on the next line.
    std::thread([&] { seenElsewhere = ZrResource::GetThreadLanguageID(); }).join();
    EXPECT_EQ(seenElsewhere, process);
  }
  EXPECT_EQ(ZrResource::GetThreadLanguageID(), process);
}

TEST(Resource, ArgumentsOfEachKindBecomeText) {
  constexpr GUID id = ZrCOM::MakeGuid("55D6940A-B359-4297-B982-6802F5766EBD");
  // Hex stays in force until Dec, so the negative 32-bit value prints as its bit pattern,
  // 8004100A, and 42 is decimal again. The byte FF is not valid UTF-8 and comes out as U+FFFD,
  // which is EF BF BD in UTF-8.
  auto formatter = ZrResource::GetMessageFormatter();
  *formatter << "narrow" << u"wide" << int32_t{-5} << ZrResource::Hex << static_cast<int32_t>(0x8004100Au)
             << ZrResource::Dec << uint64_t{42} << true << id << std::string_view("bad \xFF byte");
  EXPECT_EQ(formatter->Format(u"%1|%2|%3|%4|%5|%6|%7|%8"),
            "narrow|wide|-5|8004100A|42|true|{55D6940A-B359-4297-B982-6802F5766EBD}|bad \xEF\xBF\xBD byte");
  // Each formatter has its own arguments.
  EXPECT_EQ(ZrResource::GetMessageFormatter()->Format(u"%1"), "%1");
  formatter->Clear();
  EXPECT_EQ(formatter->Format(u"%1"), "%1");
}

}  // namespace
