// cubehost processes over a real Redis server: two nodes join one cluster
// and each runs its job, broadcasting its cubes on its own stream; a node
// with a wrong password says why and runs its job alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/cubehost_node.h"

namespace {

namespace fs = std::filesystem;

using Node = TestSupport::CubehostNode;

TEST(ClusterProcessesTest, NodesJoinOneClusterAndANodeRefusedRunsAlone) {
  TestSupport::RedisTestServer server;
  fs::create_directories(server.Folder() + "/unc");
  const std::string wrong = server.WriteSecret("wrong", "cubeserver not-the-password");
  Node a(server, "NODEA", server.PasswordFile());
  Node b(server, "NODEB", server.PasswordFile());
  Node alone(server, "NODEC", wrong);
  EXPECT_EQ(a.Wait(), 0) << a.Output();
  EXPECT_EQ(b.Wait(), 0) << b.Output();
  EXPECT_EQ(alone.Wait(), 0) << alone.Output();
  EXPECT_NE(a.Output().find("joined the cluster"), std::string::npos);
  EXPECT_NE(b.Output().find("joined the cluster"), std::string::npos);
  EXPECT_NE(alone.Output().find("the cluster cannot be joined"), std::string::npos) << alone.Output();
  EXPECT_EQ(alone.Output().find("not-the-password"), std::string::npos);
  // Each node's cubes lie in its folder under the shared UNC root.
  for (const char* node : {"NODEA", "NODEB"}) {
    EXPECT_TRUE(fs::is_directory(server.Folder() + "/unc/" + node + "/ClusterCube")) << node;
  }
}

}  // namespace
