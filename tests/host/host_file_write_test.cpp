// The host's own files (the report record, the project settings) are written
// whole or not at all and never through a link: a link or a folder in their
// place is refused and left as it is, and a write cut short (here by a file
// size limit, as a full disk or a crash would) leaves the old file whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/main_job_catalog.h"
#include "tests/support/component_temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One published report per `count`, for a record of some size.
std::vector<CubeHost::CubeReport> Reports(size_t count) {
  std::vector<CubeHost::CubeReport> reports(count);
  for (size_t i = 0; i < count; ++i) {
    CubeHost::CubeReport& report = reports[i];
    report.reportId = GUID{static_cast<uint32_t>(i + 1), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    report.cubeId = GUID{static_cast<uint32_t>(i + 1), 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    report.name = u"Sales " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    report.owner = u"alice";
    report.rows = 10;
    report.seed = i + 1;
    report.updated = S_OK;
    report.stateAfterUpdate = ReportInstanceValue::kStateCubeUpdated;
  }
  return reports;
}

// The two writers, each over one file of the folder.
struct Writer {
  const char* name;
  bool (*write)(const fs::path& file, std::string& error);
};

const Writer kWriters[] = {
    {"report record",
     [](const fs::path& file, std::string& error) { return CubeHost::WriteCatalog(file.string(), Reports(200), error); }},
    {"project settings",
     [](const fs::path& file, std::string& error) {
       return CubeHost::WriteMainJobSettings(file.string(), file.parent_path() / std::string(300, 'c'), 7, &error);
     }},
};

TEST(HostFileWriteTest, ALinkOrAFolderInTheFilesPlaceIsRefusedAndLeftAlone) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    ComponentTest::TempFolder folder;
    const fs::path victim = folder.Path() / "victim";
    std::ofstream(victim) << "precious\n";
    const fs::path file = folder.Path() / "host.file";
    fs::create_symlink(victim, file);
    std::string error;
    EXPECT_FALSE(writer.write(file, error));
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_EQ(ReadAll(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(file));

    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(writer.write(file, error));
    EXPECT_TRUE(fs::is_directory(file));

    // In a file's place it is written, and no temporary file stays behind.
    fs::remove(file);
    ASSERT_TRUE(writer.write(file, error)) << error;
    EXPECT_FALSE(ReadAll(file).empty());
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.Path())) ++entries;
    EXPECT_EQ(entries, 2u);
  }
}

TEST(HostFileWriteTest, AWriteCutShortLeavesTheOldFileWhole) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    ComponentTest::TempFolder folder;
    const fs::path file = folder.Path() / "host.file";
    const std::string old = std::string(CubeHost::kCatalogHeader) + "\n";
    std::ofstream(file) << old;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // Writes beyond 100 bytes fail, as on a full disk.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{100, 100};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::string error;
      _exit(writer.write(file, error) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was reported as done";
    EXPECT_EQ(ReadAll(file), old);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.Path())) ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

}  // namespace
