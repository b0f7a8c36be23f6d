// Two cubehost nodes over a real Redis server sharing one UNC root: the
// cubes node A published are pooled on node B as foreign cubes when B joins,
// and B serves every view of A's reports from A's cubes in A's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/main_job_catalog.h"
#include "tests/support/cubehost_node.h"
#include "tests/support/wait_for.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::CubehostNode;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ClusterNodesTest, ViewsOnOneNodeAreServedFromCubesAnotherNodePublished) {
  TestSupport::RedisTestServer server;
  fs::create_directories(server.Folder() + "/unc");
  const std::string catalog = CubehostNode::WorkFolder(server, "NODEA") + "/" + CubeHost::kCatalogFileName;
  // A publishes in a run of its own, whose shut-down writes its tables, and
  // then stays in the cluster on those cubes. B joins after that: it reads
  // A's cubes from A's tables, and A's stream from where it stands at B's
  // start, so no announcement of A's earlier run is applied over the tables.
  std::string published;
  {
    CubehostNode job(server, "NODEA", server.PasswordFile(), {"--cubes", "2", "--rows", "40"});
    ASSERT_EQ(job.Wait(), 0) << job.Output();
    published = job.Output();
  }
  EXPECT_NE(published.find("), files "), std::string::npos) << published;
  CubehostNode a(server, "NODEA", server.PasswordFile(), {"--linger", "admin", "list"});
  ASSERT_TRUE(TestSupport::WaitFor([&] { return a.Output().find("staying in the cluster") != std::string::npos; }))
      << a.Output();
  CubehostNode b(server, "NODEB", server.PasswordFile(), {"--views-of", catalog});
  EXPECT_EQ(b.Wait(), 0) << "B:\n" << b.Output() << "\nA:\n" << a.Output();
  a.CloseInput();
  EXPECT_EQ(a.Wait(), 0) << a.Output();
  const std::string out = b.Output();
  EXPECT_NE(out.find("served 6 of 6 views from cubes"), std::string::npos) << out;
  // B paged each of A's cubes in once, from A's folder.
  for (const char* report : {"Sales 1", "Sales 2"}) {
    EXPECT_NE(out.find(std::string(report) + ": 3 views served from the other node's cube {"), std::string::npos) << out;
  }
  EXPECT_EQ(Count(out, ", paged in here 1 times"), 2u) << out;
}

}  // namespace
