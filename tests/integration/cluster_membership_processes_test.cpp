// cubehost nodes over a real Redis server (password on) sharing one UNC
// root, as the cluster's membership changes: a node that joins after another
// published reads that node's look-up table from its index files and serves
// its views from its cubes; with loading at start it pages them in at the
// join; when the other node stops, cleanly or killed, its foreign cubes go
// and none of this node's own; when it comes back, its table is read again.
// A node killed while it reads another's table starts again consistent, and
// the other node's files stay untouched.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/main_job_catalog.h"
#include "tests/support/cubehost_node.h"
#include "tests/support/wait_for.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::CubehostNode;

const std::vector<std::string> kTrace{"CUBESERVER_LOG=Cube Server:Trace"};
constexpr const char* kJoined = "Remote server, NODEA, added to cluster map";
constexpr const char* kLeft = "Remote server, NODEA, removed from cluster map";
constexpr const char* kForeignAdded = "Cube Pool Table: foreign cube with ID";
// Cubes of a few KB: a cube below 1 KB has a persisted size of 0 KB, which
// loading at start takes for damage.
constexpr const char* kRows = "100";
constexpr const char* kPageInMade = "Creating load cube evaluation to load remote cube instance";

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every file under `folder` with its bytes, but the pool's index files: the
// node rewrites those itself as the other node's cubes come and go in its
// pool, while its cube files and its look-up table's index stay as they are.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // A's own backup may be staging an index beside its file at that moment:
    // a ".tmp" file is not yet stored, so it is left out.
    const bool staging = name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
    if (!entry.is_regular_file() || name.rfind("CubePool", 0) == 0 || staging) continue;
    files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
  }
  return files;
}

// The files of `folder` added, removed or changed since `before`, one per
// line; empty when none.
std::string ChangedFiles(const std::map<std::string, std::string>& before, const fs::path& folder) {
  const std::map<std::string, std::string> now = Snapshot(folder);
  std::string changed;
  for (const auto& [name, bytes] : before) {
    const auto found = now.find(name);
    if (found == now.end()) changed += "removed " + name + "\n";
    else if (found->second != bytes) changed += "changed " + name + "\n";
  }
  for (const auto& [name, bytes] : now) {
    if (before.count(name) == 0) changed += "added " + name + "\n";
  }
  return changed;
}

// The ids of the other node's cubes that served views here, from the lines
// "<report>: 3 views served from the other node's cube {id}, ...".
std::vector<std::string> CubeIdsServedFromTheOtherNode(const std::string& out) {
  std::vector<std::string> ids;
  const std::string mark = "views served from the other node's cube ";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    const size_t start = at + mark.size();
    ids.push_back(out.substr(start, out.find(',', start) - start));
  }
  return ids;
}

// The cube and cube-info files under `folder`.
std::set<std::string> CubeFiles(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".cube") files.insert(entry.path().filename().string());
  }
  return files;
}

class MembershipProcessesTest : public ::testing::Test {
 protected:
  MembershipProcessesTest() { fs::create_directories(server_.Folder() + "/unc"); }

  std::unique_ptr<CubehostNode> Start(const std::string& name, const std::vector<std::string>& extra,
                                      std::vector<std::string> environment = {}) {
    environment.insert(environment.end(), kTrace.begin(), kTrace.end());
    return std::make_unique<CubehostNode>(server_, name, server_.PasswordFile(), extra, environment);
  }
  std::string Catalog(const std::string& name) const {
    return CubehostNode::WorkFolder(server_, name) + "/" + CubeHost::kCatalogFileName;
  }
  fs::path CubeFolder(const std::string& name) const { return server_.Folder() + "/unc/" + name + "/ClusterCube"; }
  // A has published and written its look-up index, and stays in the cluster.
  void WaitForPublishedNode(const CubehostNode& a) {
    ASSERT_TRUE(TestSupport::WaitFor([&] { return a.Output().find("staying in the cluster") != std::string::npos; }))
        << a.Output();
    ASSERT_TRUE(TestSupport::WaitFor([&] {
      if (!fs::exists(CubeFolder("NODEA"))) return false;
      for (const auto& entry : fs::recursive_directory_iterator(CubeFolder("NODEA"))) {
        if (entry.path().filename() == "CubeLKUP0.idx") return true;
      }
      return false;
    }));
  }
  static bool WaitForCount(const CubehostNode& node, const std::string& part, size_t count) {
    return TestSupport::WaitFor([&] { return Count(node.Output(), part) >= count; });
  }
  TestSupport::RedisTestServer server_;
};

TEST_F(MembershipProcessesTest, ANodeReadsAnotherNodesTableAtEachJoinAndDropsItsCubesWhenItLeaves) {
  auto a = Start("NODEA", {"--cubes", "2", "--rows", kRows, "--linger"});
  WaitForPublishedNode(*a);

  // B joins after A published: A's cubes reach B only through A's index files.
  auto b = Start("NODEB", {"--cubes", "2", "--rows", kRows, "--views-of", Catalog("NODEA")});
  ASSERT_EQ(b->Wait(), 0) << b->Output();
  std::string out = b->Output();
  EXPECT_EQ(Count(out, kJoined), 1u) << out;
  EXPECT_EQ(Count(out, kForeignAdded), 2u) << out;
  EXPECT_EQ(Count(out, "served 6 of 6 views"), 2u) << out;
  const std::vector<std::string> aCubes = CubeIdsServedFromTheOtherNode(out);
  ASSERT_EQ(aCubes.size(), 2u) << out;

  // Loading at start: B comes back with A's cubes on its list of the cubes
  // it had in memory, and pages them in while it reads A's table, before it
  // has joined; its views of A's reports then page nothing in.
  const std::string settings = server_.Folder() + "/nodeb-load-at-start.settings";
  std::ofstream(settings) << ReadFile(CubehostNode::WorkFolder(server_, "NODEB") + "/project.settings") << "48 = 1\n";
  b = Start("NODEB", {"--cubes", "2", "--rows", kRows, "--views-of", Catalog("NODEA"), "--settings", settings,
                      "--linger"});
  ASSERT_TRUE(WaitForCount(*b, "staying in the cluster", 1)) << b->Output();
  out = b->Output();
  EXPECT_EQ(Count(out, kPageInMade), 2u) << out;
  for (const std::string& id : aCubes) {
    const size_t loaded = out.find("CubeInstId " + id + ".");
    EXPECT_LT(loaded, out.find("joined the cluster")) << id << "\n" << out;
  }
  EXPECT_EQ(Count(out, ", paged in here 0 times"), 2u) << out;
  const std::set<std::string> ownFiles = CubeFiles(CubeFolder("NODEB"));

  // A stops cleanly: B drops A's cubes.
  a->CloseInput();
  ASSERT_EQ(a->Wait(), 0) << a->Output();
  ASSERT_TRUE(WaitForCount(*b, kLeft, 1)) << b->Output();
  for (const std::string& id : aCubes) {
    ASSERT_TRUE(WaitForCount(*b, "Cube with ID " + id + " is removed", 1)) << id << "\n" << b->Output();
  }

  // A comes back: B reads its table again; then A is killed and goes again.
  a = Start("NODEA", {"--restart", "--linger"});
  ASSERT_TRUE(WaitForCount(*b, kJoined, 2)) << b->Output();
  ASSERT_TRUE(WaitForCount(*b, kForeignAdded, 4)) << b->Output();
  a->Kill(SIGKILL);
  ASSERT_TRUE(WaitForCount(*b, kLeft, 2)) << b->Output();
  for (const std::string& id : aCubes) {
    ASSERT_TRUE(WaitForCount(*b, "Cube with ID " + id + " is removed", 2)) << id << "\n" << b->Output();
  }

  // None of B's own cubes went: their files are there and serve its views.
  b->CloseInput();
  ASSERT_EQ(b->Wait(), 0) << b->Output();
  CubehostNode again(server_, "NODEB", server_.PasswordFile(), {"--restart"});
  EXPECT_EQ(again.Wait(), 0) << again.Output();
  EXPECT_NE(again.Output().find("served 6 of 6 views"), std::string::npos) << again.Output();
  const std::set<std::string> after = CubeFiles(CubeFolder("NODEB"));
  for (const std::string& file : ownFiles) EXPECT_EQ(after.count(file), 1u) << file;
  for (const std::string& id : aCubes) EXPECT_EQ(again.Output().find(id), std::string::npos) << again.Output();
}

TEST_F(MembershipProcessesTest, ANodeKilledWhileReadingAnotherNodesTableStartsAgainConsistent) {
  auto a = Start("NODEA", {"--cubes", "12", "--rows", kRows, "--linger"});
  WaitForPublishedNode(*a);
  {
    CubehostNode own(server_, "NODEB", server_.PasswordFile(), {"--cubes", "2", "--rows", kRows});
    ASSERT_EQ(own.Wait(), 0) << own.Output();
  }
  const std::map<std::string, std::string> before = Snapshot(CubeFolder("NODEA"));

  // Each trial kills B (SIGKILL) as one of the jobs that read A's twelve
  // cube infos starts: the first, one in the middle, the last (B's own two
  // cube infos are read at its start, jobs 1 and 2). B never finished
  // reading A's table.
  for (const int job : {3, 8, 14}) {
    SCOPED_TRACE("killed at job " + std::to_string(job));
    auto b = Start("NODEB", {"--restart", "--linger"}, {"CUBEHOST_KILL_AT_JOB=" + std::to_string(job)});
    EXPECT_EQ(b->Wait(), -1) << b->Output();
    const std::string out = b->Output();
    EXPECT_EQ(Count(out, "Creating load cube evaluation to load remote cube info"), 12u) << out;
    EXPECT_EQ(Count(out, kJoined), 0u) << out;
    EXPECT_EQ(ChangedFiles(before, CubeFolder("NODEA")), "");
  }
  // And once killed from outside right after it read A's table.
  {
    auto b = Start("NODEB", {"--restart", "--linger"});
    ASSERT_TRUE(WaitForCount(*b, kJoined, 1)) << b->Output();
    b->Kill(SIGKILL);
    EXPECT_EQ(ChangedFiles(before, CubeFolder("NODEA")), "");
  }

  // B starts again: its own cubes are there, A's table is read afresh.
  auto b = Start("NODEB", {"--restart", "--linger"});
  ASSERT_TRUE(WaitForCount(*b, kJoined, 1)) << b->Output();
  ASSERT_TRUE(WaitForCount(*b, kForeignAdded, 12)) << b->Output();
  b->CloseInput();
  ASSERT_EQ(b->Wait(), 0) << b->Output();
  EXPECT_NE(b->Output().find("served 6 of 6 views"), std::string::npos) << b->Output();
  EXPECT_EQ(ChangedFiles(before, CubeFolder("NODEA")), "");
  a->CloseInput();
  EXPECT_EQ(a->Wait(), 0) << a->Output();
}

}  // namespace
