/*
 * Checks when a log call leaves a record and what the record holds. A setting made of
 * category:level entries turns routers on or off, ScopedConfiguration applies it for one test or
 * one table row, and RecordCapture collects what gets written. Plain Log calls are dropped while
 * their router is off, whereas LogRecord and LogMessage write regardless.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/log_config.h"
#include "platform/log/log_router.h"
#include "platform/log/log_sink.h"
#include "platform/log/router.h"
#include "platform/resource/resource_bundle.h"

namespace {

using ZrLog::CreateRouter;
constexpr ZrSynch::LockClass kLeaf = ZrSynch::LockCategory::kLeaf;

TEST(Log, RecordIsFormattedOnlyWhileItsRouterIsOn) {
  ZrLog::ScopedConfiguration setting("");
  ZrLog::RecordCapture capture;
  auto trace = CreateRouter("Cube Server", "Trace", kLeaf);
  int formatted = 0;
  // Log accepts a callable as an argument and calls it only when the text is needed; the counter
  // shows whether that happened.
  auto expensive = [&] {
    ++formatted;
    return u"cube-1";
  };

  EXPECT_FALSE(trace->IsEnabled());
  trace->Log("Loading %1", expensive);
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(capture.GetRecords().empty());

  // A change of the setting reaches routers that already exist.
  ZrLog::Configure("Cube Server:Trace");
  ASSERT_TRUE(trace->IsEnabled());
  trace->Log("Loading %1, %2 of %3", expensive, 2, uint32_t{3});
  // Still one in total: nothing from the dropped call, one from the written one.
  EXPECT_EQ(formatted, 1);
  const auto records = capture.GetRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "Cube Server");
  EXPECT_EQ(records[0].level, "Trace");
  EXPECT_EQ(records[0].text, "Loading cube-1, 2 of 3");
}

TEST(Log, SettingEnablesALevelAndEveryMoreSevereOne) {
  struct Case {
    const char* setting;
    const char* category;
    const char* level;
    bool enabled;
  };
  // Without an entry a category stays at Error and above. Trace brings in Info but not Cache
  // Trace, which is finer still. "*" serves categories without an entry of their own, spaces and
  // the case of "off" don't matter, and unusable entries leave the default in force.
  const std::vector<Case> cases = {
      {"", "Cube Server", "Error", true},
      {"", "Cube Server", "Fatal", true},
      {"", "Cube Server", "Info", false},
      {"Cube Server:Trace", "Cube Server", "Info", true},
      {"Cube Server:Trace", "Cube Server", "Cache Trace", false},
      {"Cube Server:Trace", "COM", "Trace", false},
      {"Report Server:Cache Trace", "Report Server", "Cache Trace", true},
      {" COM : off , *:Info", "COM", "Error", false},
      {" COM : off , *:Info", "Report Server", "Info", true},
      {"garbage,Cube Server:Nonsense", "Cube Server", "Error", true},
  };
  for (const Case& c : cases) {
    // Scoped to one pass of the loop, so that a row's setting does not carry over into the next.
    ZrLog::ScopedConfiguration setting(c.setting);
    EXPECT_EQ(ZrLog::IsLevelEnabled(c.category, c.level), c.enabled)
        << '"' << c.setting << "\" " << c.category << ":" << c.level;
  }
}

TEST(Log, ReportedErrorsAndMessagesAreWritten) {
  ZrLog::ScopedConfiguration setting("COM:Off,Report Server:Error");
  ZrLog::RecordCapture capture;
  auto com = CreateRouter("COM", "Error", kLeaf);
  auto reportErrors = CreateRouter("Report Server", "Error", kLeaf);
  ZrLogRouter::GetResourceBundle().RegisterTemplate("LOG_TEST_CAUGHT", u"%1::%2 caught: %3");

  // A reported error goes to its router even while the router is off.
  com->LogRecord(static_cast<HRESULT>(0x8004100Au), "not initialised");
  // The last argument itself contains "%1", which must come out as written because inserted
  // arguments are not expanded again.
  reportErrors->LogMessage(0x80043046u, "LOG_TEST_CAUGHT", "RCHashTable", "Find", u"%1 broken");
  // Without a catalogue the template can't be found, so the record falls back to the message name
  // followed by its arguments, separated by commas.
  reportErrors->SetCatalogue(nullptr);
  reportErrors->LogMessage(0x80043046u, "LOG_TEST_CAUGHT", "RCHashTable", "Remove");

  const auto records = capture.GetRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].code, static_cast<HRESULT>(0x8004100Au));
  EXPECT_EQ(records[0].text, "not initialised");
  EXPECT_EQ(records[1].text, "RCHashTable::Find caught: %1 broken");
  EXPECT_EQ(records[2].text, "LOG_TEST_CAUGHT: RCHashTable, Remove");
}

}  // namespace
