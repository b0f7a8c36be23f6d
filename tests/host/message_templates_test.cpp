// The host's message catalogue has an English text for every key the module
// raises, and the texts name what the arguments carry: the file and the cause
// of a damaged file, the setting of a refusal by a limit.
#include <gtest/gtest.h>

#include <string>

#include "CubeServer/include/status_codes.h"
#include "host/message_templates.h"
#include "platform/resource/message_formatter.h"

namespace {

TEST(MessageTemplatesTest, EveryKeyTheModuleRaisesHasAText) {
  ZrResource::ResourceBundle bundle;
  CubeHost::RegisterMessageTemplates(bundle);
  std::u16string text;
  // Walks the module's whole status table, so a code added there without a registered text fails
  // here with no change to this test.
  for (const StatusCodeEntry& entry : kStatusCodeTable) {
    EXPECT_TRUE(bundle.GetMessageTemplate(entry.code, ZrResource::kDefaultLanguage, entry.key, text)) << entry.key;
    EXPECT_FALSE(text.empty()) << entry.key;
  }
  EXPECT_TRUE(bundle.GetMessageTemplate(E_FAIL, ZrResource::kDefaultLanguage, kPassedOnMessageKey, text));
}

TEST(MessageTemplatesTest, TextsNameTheFileTheCauseAndTheSetting) {
  ZrResource::ResourceBundle bundle;
  CubeHost::RegisterMessageTemplates(bundle);
  // Finds a template by key alone and feeds the arguments to the formatter left to right, so their
  // order in each call below matters. The lookup uses EXPECT because ASSERT cannot return from a
  // lambda that yields a value; after a failed lookup formatting still runs on whatever text is
  // there.
  const auto format = [&](std::string_view key, auto&&... args) {
    std::u16string messageTemplate;
    EXPECT_TRUE(bundle.GetTemplate(key, ZrResource::kDefaultLanguage, messageTemplate)) << key;
    // A new formatter for each message keeps the arguments of one out of the next.
    std::unique_ptr<ZrResource::MessageFormatter> formatter = ZrResource::GetMessageFormatter();
    ((*formatter << args), ...);
    return formatter->Format(messageTemplate);
  };
  const std::string loaded = format("KPL_LOAD_CUBE_FAILED", std::u16string_view(u"C:\\c\\A.cube"),
                                    std::u16string_view(u"the stream ends early"));
  EXPECT_NE(loaded.find("C:\\c\\A.cube"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("the stream ends early"), std::string::npos) << loaded;
  const std::string memory = format("KPL_CUBE_EXCEED_MAX_MEMORY_USAGE", std::u16string_view(u"Sales"), int32_t{40},
                                    int32_t{0}, std::u16string_view(u"Project"));
  EXPECT_NE(memory.find("Sales"), std::string::npos) << memory;
  // The number 38 is not among the arguments passed, so it has to come from the template's own
  // wording.
  EXPECT_NE(memory.find("setting 38"), std::string::npos) << memory;
  const std::string count = format("KPL_CUBE_EXCEED_MAX_COUNT", int32_t{5}, std::u16string_view(u"Project"));
  EXPECT_NE(count.find("setting 37"), std::string::npos) << count;
  // A placeholder marked by a percent sign and left unfilled would show up here.
  EXPECT_EQ(count.find('%'), std::string::npos) << count;
}

}  // namespace
