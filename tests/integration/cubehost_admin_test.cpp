// cubehost as the administrators' tool, run as its own program on the folder
// that its main job left: each command's output, what it changed for the
// next run, and the exit status of a refusal or a bad command line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/main_job_catalog.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "tests/support/component_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program could not be started or waited for, or was ended by a
// signal, so it matches none of the exit statuses the tests expect.
struct HostRun {
  int status = -1;
  std::string output;

  bool Says(const std::string& text) const { return output.find(text) != std::string::npos; }
  // The lines that hold `text`.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

// Each test starts from a main job of its own. The runs of a test are separate processes that
// share only the folder, so what one run changed reaches the next through files alone.
class CubehostAdminTest : public ::testing::Test {
 protected:
  // cubehost on the test's folder with `arguments`; standard output and
  // error both go to the run's output.
  HostRun Cubehost(const std::vector<std::string>& arguments) {
    // Every run truncates this one file, so its content is copied into the HostRun before the next
    // run starts.
    const std::string outputFile = folder_.File("cubehost.out");
    std::vector<std::string> words = {CUBEHOST_PATH, "--library", CUBESERVER_LIBRARY_PATH, "--work-folder",
                                      folder_.Path().string()};
    // The test's words follow the fixed options, so a test can put further options such as --user
    // or --trace ahead of "admin".
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must not change from here until execv; the
    // null pointer marks the end of the list.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Output still buffered in the test program is written out first, so the child does not start
    // with a copy of it.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // 127 stands apart from the 0, 2 and 6 that the tests expect. _exit leaves without running
      // the test program's exit handlers in the child.
      if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
      // execv returns only when it failed, so the _exit after it is reached in that case alone.
      execv(argv[0], argv.data());
      _exit(127);
    }
    HostRun run;
    int status = 0;
    // The check for a positive pid comes first because waitpid with -1, the result of a failed
    // fork, would wait for any child.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    std::ifstream in(outputFile);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
  }

  // The main job publishes three cubes: alice's, bob's and carol's.
  void SetUp() override {
    // A failed assertion in SetUp keeps the test's body from running, so the tests can rely on
    // three published cubes and their reports.
    const HostRun job = Cubehost({"--cubes", "3", "--rows", rows_});
    ASSERT_EQ(job.status, 0) << job.output;
    std::string error;
    ASSERT_TRUE(CubeHost::ReadCatalog(folder_.File(CubeHost::kCatalogFileName), reports_, error)) << error;
    ASSERT_EQ(reports_.size(), 3u);
  }

  // `report` is an index into reports_ and must be below 3, the size SetUp asserted.
  std::string Id(size_t report) const { return ZrBase::WideCharToUTF8(ZrBase::Guid2String(reports_[report].cubeId)); }
  // The listing's line of a cube.
  static std::string LineOf(const HostRun& run, const std::string& id) {
    const std::vector<std::string> lines = run.LinesWith(id);
    for (const std::string& line : lines) {
      // Only a line that begins with two spaces and the id is the listing's; other messages that
      // name the cube are passed over. With no such line the result is empty, which the tests read
      // as "not listed".
      if (line.rfind("  " + id, 0) == 0) return line;
    }
    return {};
  }

  ComponentTest::TempFolder folder_;
  std::vector<CubeHost::CubeReport> reports_;
  std::string rows_ = "200";
};

TEST_F(CubehostAdminTest, TheListingShowsTheCubesAnEarlierRunLeftAndTheLimits) {
  const HostRun run = Cubehost({"admin", "list", "limits"});
  ASSERT_EQ(run.status, 0) << run.output;
  for (size_t at = 0; at < reports_.size(); ++at) {
    const std::string line = LineOf(run, Id(at));
    EXPECT_NE(line.find(ZrBase::WideCharToUTF8(reports_[at].name)), std::string::npos) << line;
    EXPECT_NE(line.find(ZrBase::WideCharToUTF8(reports_[at].owner)), std::string::npos) << line;
    EXPECT_NE(line.find("active"), std::string::npos) << line;
    EXPECT_NE(line.find("disk"), std::string::npos) << line;
  }
  EXPECT_TRUE(run.Says("3 cubes")) << run.output;
  EXPECT_TRUE(run.Says("cubes            3 of at most 1000")) << run.output;
  // The host calls stay out of the output unless asked for.
  EXPECT_FALSE(run.Says("the component asked the host")) << run.output;
  // The counterpart of the check above: it shows that this wording is what the program prints when
  // tracing, so its absence there means something.
  EXPECT_TRUE(Cubehost({"--trace", "admin", "list"}).Says("the component asked the host"));
}

TEST_F(CubehostAdminTest, PagingOutAndInMovesTheCubeBetweenDiskAndMemory) {
  const std::string id = Id(0);
  // All four commands share one process, because a cube's place in memory ends with the run. The
  // first listing shows the state after page-in, the second the state after page-out.
  const HostRun run = Cubehost({"admin", "page-in", id, "list", "page-out", id, "list"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = run.LinesWith("  " + id);
  ASSERT_EQ(lines.size(), 2u) << run.output;
  EXPECT_NE(lines[0].find("memory and disk"), std::string::npos) << lines[0];
  // "disk" alone would not tell the two states apart, since both lines may hold it; the missing
  // "memory" does.
  EXPECT_EQ(lines[1].find("memory"), std::string::npos) << lines[1];
  EXPECT_TRUE(run.Says(id + ": paged in")) << run.output;
  EXPECT_TRUE(run.Says(id + ": paged out")) << run.output;
}

TEST_F(CubehostAdminTest, AnotherUsersDeleteIsRefusedAndTheCubeStays) {
  const std::string bobs = Id(1);
  // The cube at index 1 is bob's, so alice is neither its owner nor the administrator.
  const HostRun refused = Cubehost({"--user", "alice", "admin", "delete", bobs});
  EXPECT_EQ(refused.status, 6) << refused.output;
  EXPECT_TRUE(refused.Says("refused: delete of " + bobs + " as alice answered 0x80041E28 AUTHEN_E_USER_NO_PRIV"))
      << refused.output;
  // A new run does the listing, so the cube must still be in the folder and not just in the
  // refused run's memory.
  EXPECT_NE(LineOf(Cubehost({"admin", "list"}), bobs), "");

  // The administrator deletes it; the next run no longer has it.
  const HostRun deleted = Cubehost({"admin", "delete", bobs});
  EXPECT_EQ(deleted.status, 0) << deleted.output;
  const HostRun after = Cubehost({"admin", "list", "info", bobs});
  // The status comes from "info", which finds no cube; the output of "list" before it is still
  // there for the checks below.
  EXPECT_EQ(after.status, 6) << after.output;
  EXPECT_EQ(LineOf(after, bobs), "") << after.output;
  EXPECT_TRUE(after.Says("2 cubes")) << after.output;
  EXPECT_TRUE(after.Says("KPL_CUBEENTRY_NOT_FOUND: the project has no such cube")) << after.output;
}

TEST_F(CubehostAdminTest, ADeactivatedCubeStaysInactiveInTheNextRun) {
  const std::string id = Id(2);
  // Each step is a run of its own, so the cube's state has to survive in the folder between them.
  ASSERT_EQ(Cubehost({"admin", "deactivate", id}).status, 0);
  // For a cube missing from the listing LineOf is empty and the search finds nothing, so a lost
  // cube fails here too.
  EXPECT_NE(LineOf(Cubehost({"admin", "list"}), id).find("inactive"), std::string::npos);
  ASSERT_EQ(Cubehost({"admin", "activate", id}).status, 0);
  const std::string line = LineOf(Cubehost({"admin", "list"}), id);
  EXPECT_NE(line.find("active"), std::string::npos) << line;
  // "inactive" contains "active", so the check above passes for either state; this one tells them
  // apart.
  EXPECT_EQ(line.find("inactive"), std::string::npos) << line;
}

TEST_F(CubehostAdminTest, ADeletedCubeComesBackFromItsExport) {
  const std::string exchange = folder_.File("exchange");
  // The order matters: the export has to be written while the cube still exists, and the delete
  // follows in the same run.
  const HostRun exported = Cubehost({"admin", "export", Id(0), exchange, "delete", Id(0)});
  ASSERT_EQ(exported.status, 0) << exported.output;
  EXPECT_TRUE(exported.Says("1 cube of report")) << exported.output;
  const std::string definition = ZrBase::WideCharToUTF8(ZrBase::Guid2String(reports_[0].reportId));
  // The export puts each cube in a folder named after its report's id, as <report id>/<cube
  // id>.cube.
  EXPECT_TRUE(fs::exists(fs::path(exchange) / definition / (Id(0) + ".cube")));
  EXPECT_TRUE(LineOf(Cubehost({"admin", "list"}), Id(0)).empty());

  const HostRun imported = Cubehost({"admin", "import", exchange, "list"});
  ASSERT_EQ(imported.status, 0) << imported.output;
  EXPECT_TRUE(imported.Says("1 cube imported from")) << imported.output;
  EXPECT_FALSE(LineOf(imported, Id(0)).empty()) << imported.output;
  // The imported cube is back for the next run, with its data.
  const HostRun paged = Cubehost({"admin", "page-in", Id(0)});
  EXPECT_EQ(paged.status, 0) << paged.output;
}

TEST_F(CubehostAdminTest, ABadCommandLineIsAUsageError) {
  struct Row {
    std::vector<std::string> arguments;
    std::string says;
  };
  // A command line that cannot be carried out as written ends with 2, whereas a command that was
  // understood but refused ends with 6.
  const Row rows[] = {
      {{"admin", "frobnicate"}, "there is no command \"frobnicate\""},
      {{"admin", "page-in"}, "page-in needs a cube id"},
      {{"admin", "delete", "0000"}, "not \"0000\""},
      {{"admin"}, "no command given"},
      {{"--user", "mallory", "admin", "list"}, "there is no user \"mallory\""},
  };
  for (const Row& row : rows) {
    const HostRun run = Cubehost(row.arguments);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(run.Says(row.says)) << run.output;
  }
  // Nothing was changed.
  EXPECT_TRUE(Cubehost({"admin", "list"}).Says("3 cubes"));
}

// A search request file lists the cubes it selects; a bulk request file acts
// on them, for a privileged user only.
TEST_F(CubehostAdminTest, SearchAndBulkRequestFilesGoThroughTheAdminInterface) {
  const std::string search = folder_.File("search.xml");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // cubehost reads it. The filter holds the id of one cube, hence one cube in the page.
  std::ofstream(search) << "<search><ffs><ff field=\"1\" v=\"" << Id(0) << "\"/></ffs></search>";
  const HostRun found = Cubehost({"admin", "search", search});
  ASSERT_EQ(found.status, 0) << found.output;
  EXPECT_TRUE(found.Says("1 cubes in the page")) << found.output;
  EXPECT_TRUE(found.Says("cname=\"" + ZrBase::WideCharToUTF8(reports_[0].name) + "\"")) << found.output;

  const std::string bulk = folder_.File("bulk.xml");
  std::ofstream(bulk) << "<bulk><cbm ac=\"5\"><ffs><ff field=\"1\" v=\"" << Id(2) << "\"/></ffs></cbm></bulk>";
  // The same file is sent again below without --user, so the user is all that differs between the
  // refusal and the success.
  const HostRun refused = Cubehost({"--user", "alice", "admin", "bulk", bulk});
  EXPECT_EQ(refused.status, 6) << refused.output;
  EXPECT_TRUE(refused.Says("alice is not privileged")) << refused.output;

  const HostRun done = Cubehost({"admin", "bulk", bulk, "list"});
  ASSERT_EQ(done.status, 0) << done.output;
  EXPECT_TRUE(done.Says("<cuis")) << done.output;
  EXPECT_TRUE(done.Says("cn=\"1\"")) << done.output;
  // The filter named only the cube at index 2: that one must turn inactive while the cube at index
  // 0 keeps its state.
  EXPECT_NE(LineOf(done, Id(2)).find("inactive"), std::string::npos) << done.output;
  EXPECT_EQ(LineOf(done, Id(0)).find("inactive"), std::string::npos) << done.output;

  // A file that cannot be read is a failure of the command, status 6; leaving the file name out
  // altogether, as below, is a usage error, status 2.
  const HostRun missing = Cubehost({"admin", "bulk", folder_.File("none.xml")});
  EXPECT_EQ(missing.status, 6) << missing.output;
  EXPECT_TRUE(missing.Says("cannot be read")) << missing.output;
  EXPECT_EQ(Cubehost({"admin", "search"}).status, 2);
}

TEST_F(CubehostAdminTest, TheDumpWritesTheLoadedCubesHeadersAndTheUpgradeKeepsEveryCube) {
  const std::string id = Id(0);
  const HostRun run = Cubehost({"admin", "page-in", id, "dump", "upgrade", "list"});
  ASSERT_EQ(run.status, 0) << run.output;
  // Only the cube paged in by this run is loaded, so of the three cubes 1 is dumped and 2 are not.
  EXPECT_TRUE(run.Says("dumped the headers of 1 cube, 2 not dumped")) << run.output;
  EXPECT_TRUE(run.Says("upgraded the loaded cubes")) << run.output;
  EXPECT_TRUE(run.Says("3 cubes")) << run.output;
  // The dump lies in the cube folder's CubeHeader, beside the index files.
  size_t dumpedCubes = 0;
  size_t indexFiles = 0;
  for (const auto& file : fs::recursive_directory_iterator(folder_.Path())) {
    if (file.path().parent_path().filename() != "CubeHeader") continue;
    // Each comparison adds 0 or 1. The "_info" files share the .cube extension and are left out,
    // so the one dumped cube counts once.
    dumpedCubes += file.path().extension() == ".cube" && file.path().stem().string().find("_info") == std::string::npos;
    indexFiles += file.path().extension() == ".idx";
  }
  EXPECT_EQ(dumpedCubes, 1u);
  EXPECT_GT(indexFiles, 0u);
  // Only the administrator dumps or upgrades the project's cubes.
  for (const char* command : {"dump", "upgrade"}) {
    const HostRun refused = Cubehost({"--user", "alice", "admin", command});
    EXPECT_EQ(refused.status, 6) << refused.output;
  }
}

// Cubes of 40 rows hold less than 1 KB of data, so their persisted size is
// 0 KB: loading at start takes them into memory and keeps them and their
// files for the next run.
class SmallCubesTest : public CubehostAdminTest {
 protected:
  // The constructor runs before SetUp, so the main job already publishes with this row count.
  SmallCubesTest() { rows_ = "40"; }
};

TEST_F(SmallCubesTest, LoadingAtStartKeepsCubesOfLessThanOneKB) {
  const std::string settings = folder_.File("load-at-start.settings");
  {
    // The inner scope closes both streams, so the new settings file is fully written before
    // cubehost opens it. The main job's own project.settings stays as it was.
    std::ifstream in(folder_.File("project.settings"));
    std::ofstream out(settings);
    // Copying an empty or unreadable file would put `out` in a failed state, and the added line
    // would then not be written either.
    out << in.rdbuf() << "48 = 1\n";
  }
  const HostRun restarted = Cubehost({"--restart", "--settings", settings});
  ASSERT_EQ(restarted.status, 0) << restarted.output;
  // 9 views are 3 cubes for each of 3 users.
  EXPECT_TRUE(restarted.Says("served 9 of 9 views")) << restarted.output;

  // A second start with the same settings, to show that the cubes also outlast the run that loaded
  // them.
  const HostRun listed = Cubehost({"--settings", settings, "admin", "list"});
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_TRUE(listed.Says("3 cubes")) << listed.output;
  for (size_t at = 0; at < reports_.size(); ++at) {
    const std::string line = LineOf(listed, Id(at));
    EXPECT_NE(line.find(" 0  "), std::string::npos) << "a cube of 0 KB: " << line;
    EXPECT_NE(line.find("disk"), std::string::npos) << line;
  }
}

}  // namespace
