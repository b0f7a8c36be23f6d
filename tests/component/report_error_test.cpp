/*
 * Checks how an error report turns a status code and its argument into one log record and one
 * thread error. The fixture's Report formats the argument, and the catalogue set on the router
 * supplies the template for each language. Tests then read the log through the capture and the
 * error through TakeThreadError. The last test checks the status code table by itself.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/status_codes.h"
#include "platform/log/log_sink.h"
#include "platform/resource/language.h"
#include "tests/support/component_fixture.h"

namespace {

using namespace ComponentTest;

// Templates of "KPL_CUBE_FILE" in two languages; counts the look-ups.
class CountingCatalogue : public ZrResource::MessageCatalogue {
 public:
  // Languages other than German get the English text. An unknown key is counted too, but returns
  // false and leaves the template untouched.
  bool GetMessageTemplate(HRESULT, ZrResource::LanguageID language, std::string_view key,
                          std::u16string& messageTemplate) const override {
    ++lookups;
    if (key != "KPL_CUBE_FILE") return false;
    messageTemplate = language == kGerman ? u"Cubedatei %1 nicht lesbar." : u"Cannot read cube file %1.";
    return true;
  }
  // Mutable because the look-up it counts is a const method.
  mutable std::atomic<int> lookups{0};
};

class ReportErrorTest : public ::testing::Test {
 protected:
  // The router shares the catalogue with the fixture, so a test can reset and read its counter.
  ReportErrorTest() : router_(ZrLog::CreateRouter("COM", "Error", ZrSynch::LockCategory::kLeaf)) {
    router_->SetCatalogue(catalogue_);
  }

  HRESULT Report(std::u16string_view argument, REFCLSID clsid = CLSID_LYRCubeServer) {
    LYRComError::MessageFormatter formatter(KPL_CUBE_FILE);
    formatter << argument;
    return LYRComError::ReportError(clsid, IID_OF<ICLYRCubeServer>(), KPL_CUBE_FILE, formatter, "KPL_CUBE_FILE",
                                    *router_);
  }

  // Declared first, so it is built before the other members and destroyed after them.
  ScopedRegisteredModule module_;
  ZrLog::RecordCapture capture_;
  std::shared_ptr<CountingCatalogue> catalogue_ = std::make_shared<CountingCatalogue>();
  std::shared_ptr<ZrLog::Router> router_;
};

// On an English thread one look-up serves both texts. A German thread needs a second one for the
// description, while the log text stays English.
TEST_F(ReportErrorTest, LogCarriesTheProcessLanguageAndTheDescriptionTheThreadLanguage) {
  struct Row {
    ZrResource::LanguageID threadLanguage;
    int lookups;
    std::u16string description;
  } rows[] = {
      {kEnglish, 1, u"Cannot read cube file C:\\cubes\\a.cube."},
      {kGerman, 2, u"Cubedatei C:\\cubes\\a.cube nicht lesbar."},
  };
  for (const Row& row : rows) {
    ZrResource::ScopedThreadLanguage language(row.threadLanguage);
    catalogue_->lookups = 0;
    capture_.Clear();
    EXPECT_EQ(Report(u"C:\\cubes\\a.cube"), KPL_CUBE_FILE);
    EXPECT_EQ(catalogue_->lookups, row.lookups);
    const auto records = capture_.GetRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, KPL_CUBE_FILE);
    EXPECT_EQ(records[0].text, "Cannot read cube file C:\\cubes\\a.cube.");
    const ThreadError error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.iid, IID_OF<ICLYRCubeServer>());
    EXPECT_EQ(error.source, u"CubeServer.LYRCubeServer.1");
    EXPECT_EQ(error.description, row.description);
  }
}

// The placeholder stands for the whole text in both places and the argument is dropped, but the
// code is still returned.
TEST_F(ReportErrorTest, NoCatalogueGivesThePlaceholderText) {
  router_->SetCatalogue(nullptr);
  EXPECT_EQ(Report(u"x"), KPL_CUBE_FILE);
  ASSERT_EQ(capture_.GetRecords().size(), 1u);
  EXPECT_EQ(capture_.GetRecords()[0].text, "-?- ");
  EXPECT_EQ(TakeThreadError().description, u"-?- ");
}

// The argument contains %1 itself. A second pass over the finished text would replace it with the
// whole argument again.
TEST_F(ReportErrorTest, AnArgumentIsNeverExpandedAgain) {
  Report(u"%1 and %2");
  EXPECT_EQ(TakeThreadError().description, u"Cannot read cube file %1 and %2.");
}

// A missing ProgID only empties the source: the error is still set, and the caller gets the
// reported code, not that of the failed look-up.
TEST_F(ReportErrorTest, TheCodeComesBackWhenTheClassHasNoProgID) {
  constexpr CLSID unregistered = ZrCOM::MakeGuid("0F0F0F0F-0000-4000-8000-000000000001");
  EXPECT_EQ(Report(u"x", unregistered), KPL_CUBE_FILE);
  const ThreadError error = TakeThreadError();
  EXPECT_TRUE(error.present);
  EXPECT_TRUE(error.source.empty());
}

TEST(StatusCodeTableTest, EveryCodeFailsAndHasItsOwnKey) {
  for (const StatusCodeEntry& entry : kStatusCodeTable) {
    EXPECT_TRUE(FAILED(entry.code)) << entry.key;
    // Two entries with the same code but different keys would fail here, because the look-up can
    // give only one key per code.
    EXPECT_EQ(MessageKeyOf(entry.code), entry.key);
  }
  EXPECT_EQ(MessageKeyOf(E_FAIL), "hr");
  // Pinned as literal numbers, so a changed constant fails even if the table still agrees with
  // itself.
  EXPECT_EQ(LYRCOM_E_NOTINITIALIZED, MakeHResult(0x8004100Au));
  EXPECT_EQ(KPL_CUBE_FILE, MakeHResult(0x8006FBF7u));
}

}  // namespace
