/*
 * Checks a registry store held in memory or kept in a text file of sections and typed values.
 * OpenKey creates a missing key when its last argument is true and otherwise returns null, and the
 * key it returns reads and writes the values. Changes reach the file without a separate save call,
 * and another store on the same path sees them at its next read. A file that can't be parsed makes
 * opening a key throw and is left as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/message.h"
#include "platform/registry/registry.h"

namespace {

// Written without the root and without a backslash at either end, since OpenKey throws on an empty
// name between separators.
constexpr std::u16string_view kServerKey = u"SOFTWARE\\Torvane\\Data Sources\\OrreryServer";

// Fixture that gives each test a fresh folder, so no file carries over between tests. SetUp only
// names registry.ini and does not create it, which lets a test start from an absent file.
class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "registry_test_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and pattern
    // holds the real folder name only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/registry.ini";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Binary mode keeps line ends and odd bytes exactly as given. The temporary stream closes at the
  // end of the statement, so the content is in the file before a store opens it.
  void WriteFile(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string folder_;
  std::string path_;
};

TEST(RegistryTest, AbsentAndPresentValues) {
  auto store = ZrRegistry::Store::CreateInMemory();
  EXPECT_EQ(store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, kServerKey, false), nullptr);
  auto key = store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, kServerKey, true);
  ASSERT_NE(key, nullptr);
  // A value the store never held, showing that a failed read leaves the caller's variable alone.
  uint32_t seconds = 77;
  EXPECT_FALSE(key->GetDWORD(u"FileLockTimeout", seconds));
  EXPECT_EQ(seconds, 77u);

  // Zero is stored on purpose: reading it must return true, so a present zero can be told from a
  // missing value.
  key->SetDWORD(u"FileLockTimeout", 0);
  key->SetString(u"Name", u"text");
  EXPECT_TRUE(key->GetDWORD(u"filelocktimeout", seconds));  // names ignore ASCII case
  EXPECT_EQ(seconds, 0u);
  std::u16string text;
  EXPECT_FALSE(key->GetString(u"FileLockTimeout", text));  // present, but not a string
  uint32_t number = 0;
  EXPECT_FALSE(key->GetDWORD(u"Name", number));
  // Names come back spelled as they were written, even though lookups ignore case.
  EXPECT_EQ(key->GetValueNames(), (std::vector<std::u16string>{u"FileLockTimeout", u"Name"}));

  // A second handle to the same key, reached by a differently cased path; what it deletes is gone
  // for the first handle too.
  auto sameKey = store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, u"software\\TORVANE\\data sources\\orreryserver", false);
  ASSERT_NE(sameKey, nullptr);
  EXPECT_TRUE(sameKey->DeleteValue(u"NAME"));
  EXPECT_FALSE(key->HasValue(u"Name"));
  EXPECT_FALSE(key->DeleteValue(u"Name"));

  auto software = store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, u"SOFTWARE", false);
  // Removes everything below "Torvane" as well. The handle held in key outlives its key: reads
  // then fail quietly, while a write throws and does not bring the key back.
  EXPECT_TRUE(software->DeleteSubKey(u"Torvane"));
  EXPECT_FALSE(key->Exists());
  EXPECT_FALSE(key->GetDWORD(u"FileLockTimeout", seconds));
  EXPECT_THROW(key->SetDWORD(u"FileLockTimeout", 1), ZrBase::Message);

  // A leading, doubled or trailing backslash yields an empty key name, and the last entry contains
  // a line break.
  for (const char16_t* bad : {u"\\SOFTWARE", u"SOFTWARE\\\\Torvane", u"SOFTWARE\\", u"A\nB"}) {
    EXPECT_THROW(store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, bad, true), ZrBase::Message);
  }
  EXPECT_THROW(store->OpenKey(static_cast<ZrRegistry::RootHives>(9), u"A", true), ZrBase::Message);
}

TEST_F(RegistryFileTest, SavedValuesComeBackFromTheFile) {
  auto store = ZrRegistry::Store::CreateOnFile(path_);
  EXPECT_EQ(store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, kServerKey, false), nullptr);  // absent file: empty
  // Asking for a key without creating it must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(path_));
  auto key = store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, kServerKey, true);
  // Holds what a quoted line of text can't carry as it is: a quote, a backslash, a line break, and
  // a lone surrogate, which has no valid UTF-8 form.
  const std::u16string awkward = u"quote \" back\\slash\nline \u00e9 \U0001F600 \xD800 lone";
  // The empty name is the key's default value, which the file format writes as "@".
  key->SetString(u"", awkward);
  // This number needs 37 bits, so storing it as a DWORD would cut it.
  key->SetValue(u"Big", ZrRegistry::Value::QWord(0x1234567890ull));
  key->SetValue(u"Blob", ZrRegistry::Value::Binary({0x00, 0xFF, 0x10}));
  key->SetDWORD(u"MaxCubeServerMemUsage", 3);
  store->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, u"CLSID", true);  // an empty key is kept too

  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The owner may read and write, the group may read, others get nothing; the mask drops the file
  // type bits from st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);  // no temporary left

  // A separate store has to take its data from disk, so the checks below test the file and not the
  // first store's memory.
  auto reopened = ZrRegistry::Store::CreateOnFile(path_);
  auto again = reopened->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, kServerKey, false);
  ASSERT_NE(again, nullptr);
  ZrRegistry::Value value;
  ASSERT_TRUE(again->GetValue(u"", value));
  EXPECT_EQ(value, ZrRegistry::Value::String(awkward));
  ASSERT_TRUE(again->GetValue(u"big", value));
  EXPECT_EQ(value, ZrRegistry::Value::QWord(0x1234567890ull));
  ASSERT_TRUE(again->GetValue(u"Blob", value));
  EXPECT_EQ(value, ZrRegistry::Value::Binary({0x00, 0xFF, 0x10}));
  EXPECT_NE(reopened->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, u"clsid", false), nullptr);

  // A change made through another store (another process) is seen at the next read.
  again->SetDWORD(u"MaxCubeServerMemUsage", 4);
  uint32_t megabytes = 0;
  // This handle belongs to the first store, which wrote 3, so reading 4 shows that it looked at
  // the file again.
  ASSERT_TRUE(key->GetDWORD(u"MaxCubeServerMemUsage", megabytes));
  EXPECT_EQ(megabytes, 4u);
}

TEST_F(RegistryFileTest, HandWrittenFileIsRead) {
  // Mixes what a person may type: a byte order mark, both kinds of line end, indentation, two
  // comment styles and a hexadecimal number, 0x1E for 30. The second section spells the root in
  // full and in lower case yet names the same key, so its value joins the first two.
  WriteFile(
      "\xEF\xBB\xBF; settings\r\n"
      "[HKLM\\SOFTWARE\\Torvane\\Data Sources\\OrreryServer]\r\n"
      "  \"FileLockTimeout\" = dword:0x1E\n"
      "\"Cluster Level Cube Quota\"=dword:0\n"
      "\n"
      "# another comment\n"
      "[hkey_local_machine\\SOFTWARE\\Torvane\\Data Sources\\OrreryServer]\n"
      "@ = sz:\"default\"\n");
  // The store pointer is a temporary that goes away with this statement, so the key has to keep
  // working without it.
  auto key = ZrRegistry::Store::CreateOnFile(path_)->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, kServerKey, false);
  ASSERT_NE(key, nullptr);
  uint32_t value = 0;
  EXPECT_TRUE(key->GetDWORD(u"FileLockTimeout", value));
  EXPECT_EQ(value, 30u);
  EXPECT_TRUE(key->GetDWORD(u"Cluster Level Cube Quota", value));
  EXPECT_EQ(value, 0u);
  std::u16string text;
  EXPECT_TRUE(key->GetString(u"", text));
  EXPECT_EQ(text, u"default");
}

TEST_F(RegistryFileTest, DamagedFileGivesAClearErrorAndIsKept) {
  // Each text has one defect. 4294967296 is 2^32, one more than a dword holds; "V" and "v" collide
  // because names ignore case; and 0xC3 opens a two-byte character that 0x28 can't complete.
  const char* damaged[] = {
      "\"Orphan\" = dword:1\n",                                  // value before any section
      "[HKLM\\SOFTWARE\n",                                       // no closing bracket
      "[HKXY\\SOFTWARE]\n",                                      // unknown root
      "[HKLM\\SOFTWARE\\\\X]\n",                                 // empty key name
      "[HKLM\\A]\n\"V\" = dword:4294967296\n",                   // out of range
      "[HKLM\\A]\n\"V\" = dword:\n",
      "[HKLM\\A]\n\"V\" = word:1\n",                             // unknown type
      "[HKLM\\A]\n\"V\" = sz:\"open\n",                          // unterminated text
      "[HKLM\\A]\n\"V\" = sz:\"bad \\q escape\"\n",
      "[HKLM\\A]\n\"V\" = hex:0\n",                              // half a byte
      "[HKLM\\A]\n\"V\" = dword:1 trailing\n",
      "[HKLM\\A]\n\"V\" = dword:1\n\"v\" = dword:2\n",           // twice in one key
      "[HKLM\\A]\n\"V\" = sz:\"\xC3\x28\"\n",                    // not UTF-8
  };
  for (const char* content : damaged) {
    WriteFile(content);
    // Creating the store stands outside the try block because it must succeed even here; the
    // damage is reported when a key is first opened.
    auto store = ZrRegistry::Store::CreateOnFile(path_);
    try {
      store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, u"A", false);
      // Reached only if no exception came. It records a failure without leaving the test, so the
      // remaining texts are still tried.
      ADD_FAILURE() << "accepted: " << content;
    } catch (const ZrBase::Message& message) {
      EXPECT_EQ(message.GetID(), ZrRegistry::kErrorDamaged) << content;
      // The message has to name the file and go on to a line number, so that a user can find the
      // spot.
      EXPECT_NE(message.GetFullTextUTF8().find("registry.ini\" is damaged at line"), std::string::npos)
          << message.GetFullTextUTF8();
    }
    // A change is refused as well: the damaged file is not overwritten.
    EXPECT_THROW(store->OpenKey(ZrRegistry::ROOT_LOCAL_MACHINE, u"B", true), ZrBase::Message);
    EXPECT_EQ(ReadFile(), content);
  }
}

TEST_F(RegistryFileTest, CurrentStoreFollowsTheEnvironment) {
  WriteFile("[HKLM\\SOFTWARE\\Torvane\\Data Sources\\OrreryServer]\n\"MaxCubeServerMemUsage\" = dword:3\n");
  ::setenv("CUBESERVER_REGISTRY", path_.c_str(), 1);
  {
    ZrRegistry::ScopedStore fresh(nullptr);  // forget the store chosen before, read the variable again
    auto key = ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_LOCAL_MACHINE, kServerKey, false);
    uint32_t megabytes = 0;
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->GetDWORD(u"MaxCubeServerMemUsage", megabytes));
    EXPECT_EQ(megabytes, 3u);
  }
  ::unsetenv("CUBESERVER_REGISTRY");
  {
    // Needed again because the choice of store is remembered; with the variable gone, the key from
    // the file must no longer be found.
    ZrRegistry::ScopedStore fresh(nullptr);
    EXPECT_EQ(ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_LOCAL_MACHINE, kServerKey, false), nullptr);
  }
}

}  // namespace
