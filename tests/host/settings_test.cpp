/*
 * Checks how a host takes its project settings from a text file, and what its setting calls then
 * answer. Most tests write a file into a folder of their own, create a host on it and read values
 * back through the settings interface; the quota test hands text straight to the parser. Between
 * them they cover overrides, defaults, per-user quotas and refused lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/host.h"

namespace {

using CubeHost::Host;
using CubeHost::HostOptions;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder name, so tests of this fixture do not share a settings
    // file within a run.
    folder_ = std::filesystem::temp_directory_path() /
              ("cubehost-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& content) {
    const auto path = folder_ / "project.settings";
    // Binary mode keeps the "\r\n" of a test's text as given. The unnamed stream closes at the end
    // of this statement, so the content is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Returns null when creation fails, since EXPECT does not stop the test; callers therefore
  // assert on the host before using it.
  std::unique_ptr<Host> Make(const std::string& path) {
    HostOptions options;
    options.settingsFile = path;
    std::unique_ptr<Host> host;
    std::string error;
    EXPECT_EQ(Host::Create(options, host, error), S_OK) << error;
    return host;
  }

  std::filesystem::path folder_;
};

LONG Read(Host& host, LONG id) {
  // A start value that no test expects, so a call that reports success without storing a result is
  // noticed.
  LONG value = -12345;
  EXPECT_EQ(host.Settings()->GetSetting(id, &value), S_OK) << id;
  return value;
}

TEST_F(SettingsFile, GivenValuesReplaceDefaultsAndAbsentOnesKeepThem) {
  auto host = Make(Write("# project settings\n"
                         "37 = 25\n"
                         "  38=0x200  \r\n"
                         "\n"
                         "55 = -1\n"
                         "39 = /var/cubes/p1\n"
                         "37 = 30\n"));
  ASSERT_TRUE(host);
  // The memory line is given in hexadecimal with blanks and a carriage return around it: 0x200 is
  // 2 * 256 = 512.
  const std::pair<LONG, LONG> expected[] = {
      {ProjectSetting::kMaxCubeCount, 30},  // the last value wins
      {ProjectSetting::kMaxCubeMemoryMB, 512},
      {ProjectSetting::kIndexCheckUpperBoundPercent, -1},
      // not in the file: defaults
      {ProjectSetting::kBucketExponent, 3},
      {ProjectSetting::kSwapFactor, 1},
      {ProjectSetting::kOptionWord, 0},
      {ProjectSetting::kIndexCheckMinutes, 30},
  };
  for (const auto& [id, value] : expected) EXPECT_EQ(Read(*host, id), value) << id;

  ZrCOM::Bstr directory;
  ASSERT_EQ(host->Settings()->GetTextSetting(ProjectSetting::kCubeDirectory, directory.Receive()), S_OK);
  EXPECT_EQ(directory.View(), u"/var/cubes/p1");
  LONG value = 0;
  // The folder is a text setting, so reading it as a number is a type mismatch, unlike an unknown
  // id, which is an invalid argument.
  EXPECT_EQ(host->Settings()->GetSetting(ProjectSetting::kCubeDirectory, &value), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(host->Settings()->GetSetting(9999, &value), E_INVALIDARG);

  // Written values are read back; a refresh reads the server value of a setting.
  ASSERT_EQ(host->Settings()->PutSetting(ProjectSetting::kMaxCubeCount, 40), S_OK);
  EXPECT_EQ(Read(*host, ProjectSetting::kMaxCubeCount), 40);
  ASSERT_EQ(host->ServerConfig()->GetValue(ServerValue::kMaxCubeCount, &value), S_OK);
  EXPECT_EQ(value, 40);
}

TEST_F(SettingsFile, MissingFileGivesEveryDefault) {
  auto host = Make((folder_ / "absent.settings").string());
  ASSERT_TRUE(host);
  const std::pair<LONG, LONG> defaults[] = {
      {17, 3}, {36, 1}, {37, 1000}, {38, 256}, {43, 0}, {45, 0}, {48, 0}, {50, 0}, {51, 100}, {54, 30}, {55, 500},
  };
  for (const auto& [id, value] : defaults) EXPECT_EQ(Read(*host, id), value) << id;
  ZrCOM::Bstr directory;
  ASSERT_EQ(host->Settings()->GetTextSetting(ProjectSetting::kCubeDirectory, directory.Receive()), S_OK);
  EXPECT_TRUE(directory.View().empty());
}

TEST_F(SettingsFile, QuotaLinesGiveUsersQuotasOfTheirOwn) {
  CubeHost::SettingsValues values;
  std::string error;
  // User ids are taken with or without braces and in either letter case. A quota of -1 is accepted
  // here, while -2 is refused in the test below.
  ASSERT_EQ(CubeHost::ParseSettings("quota 9A72B4D6-E183-4AAC-B479-D2B3C1E065C7 = 5\n"
                          "quota {ab83c5e7-f294-4bbd-858a-e3c4d2f176d8} = -1\n",
                          values, error),
            S_OK)
      << error;
  EXPECT_EQ(values.userQuotasMB.at(ZrCOM::MakeGuid("9A72B4D6-E183-4AAC-B479-D2B3C1E065C7")), 5);
  EXPECT_EQ(values.userQuotasMB.at(ZrCOM::MakeGuid("AB83C5E7-F294-4BBD-858A-E3C4D2F176D8")), -1);
}

TEST_F(SettingsFile, BadLinesAreRefusedWithTheirLineNumber) {
  const std::pair<std::string, std::string> cases[] = {
      {"37 = 25\n38\n", "line 2"},
      {"x = 1\n", "line 1"},
      {"37 = twelve\n", "line 1"},
      {"37 = 2147483648\n", "line 1"},
      {"37 = 0x100000000\n", "line 1"},
      {"\n\n39 = \xC3\x28\n", "line 3"},
      {"quota not-a-guid = 5\n", "line 1"},
      {"quota 9A72B4D6-E183-4AAC-B479-D2B3C1E065C7 = -2\n", "line 1"},
  };
  for (const auto& [content, where] : cases) {
    HostOptions options;
    options.settingsFile = Write(content);
    std::unique_ptr<Host> host;
    std::string error;
    // One bad line refuses the whole file: no host is made, even where an earlier line was good,
    // as with "37 = 25" in the first case.
    EXPECT_EQ(Host::Create(options, host, error), E_INVALIDARG) << content;
    EXPECT_FALSE(host);
    EXPECT_NE(error.find(where), std::string::npos) << error;
  }
}

}  // namespace
