// cubehost nodes over a real Redis server with a password, each its own
// process, driven through the steps of a lingering node's standard input:
// what one node does to a cube reaches the others in its order, a report
// deleted on one node leaves every node, a killed node is seen down and its
// cubes answer so, the nodes go on while the server is away and resume when
// it returns, and a cube imported on one node is announced to the other.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cubehost_steps.h"
#include "tests/support/wait_for.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::CubehostNode;
using TestSupport::LineWith;
using TestSupport::NodeSteps;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A node that published `cubes` cubes in an earlier run of its own (whose
// shut-down wrote its tables), lingering on them in admin mode, so that the
// other nodes find them in its tables when it joins.
std::unique_ptr<CubehostNode> LingeringNode(const TestSupport::RedisTestServer& server, const std::string& name,
                                            const std::string& cubes) {
  {
    CubehostNode job(server, name, server.PasswordFile(), {"--cubes", cubes, "--rows", "10"});
    EXPECT_EQ(job.Wait(), 0) << job.Output();
  }
  auto node = std::make_unique<CubehostNode>(server, name, server.PasswordFile(),
                                             std::vector<std::string>{"--linger", "admin", "list"});
  EXPECT_TRUE(TestSupport::WaitFor([&] { return Has(node->Output(), "staying in the cluster"); })) << node->Output();
  return node;
}

std::string Record(const TestSupport::RedisTestServer& server, const std::string& node) {
  return CubehostNode::WorkFolder(server, node) + "/cubehost-reports.txt";
}

// Three nodes: B and C with a cube each, then A with two.
class ThreeNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(server_.Folder() + "/unc");
    b_ = LingeringNode(server_, "NODEB", "1");
    c_ = LingeringNode(server_, "NODEC", "1");
    a_ = LingeringNode(server_, "NODEA", "2");
    atA_ = std::make_unique<NodeSteps>(*a_);
    atB_ = std::make_unique<NodeSteps>(*b_);
    atC_ = std::make_unique<NodeSteps>(*c_);
    aCubes_ = TestSupport::PublishedCubeIds(CubehostNode::WorkFolder(server_, "NODEA"));
    ASSERT_EQ(aCubes_.size(), 2u);
    for (NodeSteps* peer : Peers()) {
      ASSERT_TRUE(TestSupport::Synced(*atA_, "NODEA", *peer)) << Outputs();
      std::string list;
      EXPECT_TRUE(peer->RunUntil(
          "list",
          [&](const std::string& answer) {
            return Has(LineWith(answer, aCubes_[0]), "  active  ") && Has(LineWith(answer, aCubes_[1]), "  active  ");
          },
          &list));
      for (const std::string& cube : aCubes_) EXPECT_TRUE(Has(LineWith(list, cube), "node NODEA")) << list;
    }
  }
  std::vector<NodeSteps*> Peers() { return {atB_.get(), atC_.get()}; }
  std::string Outputs() { return "A:\n" + a_->Output() + "\nB:\n" + b_->Output() + "\nC:\n" + c_->Output(); }

  TestSupport::RedisTestServer server_;
  std::unique_ptr<CubehostNode> a_, b_, c_;
  std::unique_ptr<NodeSteps> atA_, atB_, atC_;
  std::vector<std::string> aCubes_;
};

TEST_F(ThreeNodesTest, DeactivateActivateAndDeleteOnOneNodeReachTheOthersInItsOrder) {
  // Each step's effect on the other nodes' pools (the listing) and on the
  // views they serve of A's two reports for three users from A's table.
  struct Step {
    const char* command;
    const char* status;  // null: the cube is gone
    const char* views;
  };
  const std::string cube = aCubes_[0];
  for (const Step& step : {Step{"deactivate", "inactive", "served 3 of 6 views"},
                           Step{"activate", "active", "served 6 of 6 views"},
                           Step{"delete", nullptr, "served 3 of 6 views"}}) {
    SCOPED_TRACE(step.command);
    ASSERT_TRUE(Has(atA_->Run(std::string(step.command) + " " + cube), " done\n")) << a_->Output();
    for (NodeSteps* peer : Peers()) {
      ASSERT_TRUE(TestSupport::Synced(*atA_, "NODEA", *peer)) << Outputs();
      const std::string list = peer->Run("list");
      const std::string line = LineWith(list, cube);
      if (step.status == nullptr) {
        EXPECT_TRUE(line.empty()) << list;
      } else {
        EXPECT_TRUE(Has(line, std::string("  ") + step.status + "  ")) << list;
      }
      // A's other cube is untouched.
      EXPECT_TRUE(Has(LineWith(list, aCubes_[1]), "  active  ")) << list;
      const std::string views = peer->Run("views " + Record(server_, "NODEA"));
      EXPECT_TRUE(Has(views, step.views)) << views << Outputs();
    }
  }
  // Every batch came in its sender's order, without a gap.
  for (const std::string& out : {b_->Output(), c_->Output()}) EXPECT_FALSE(Has(out, "gap")) << out;
}

TEST_F(ThreeNodesTest, DeletingAReportOnANodeThatHoldsItsCubeAsForeignRemovesTheCubeOnEveryNode) {
  const std::string cube = aCubes_[1];
  const std::string bCube = TestSupport::PublishedCubeIds(CubehostNode::WorkFolder(server_, "NODEB")).at(0);
  ASSERT_TRUE(Has(atC_->Run("delete-report " + cube), "on every node of the cluster")) << c_->Output();
  // The owner deletes its own cube on C's announcement; B drops its copy.
  for (NodeSteps* node : {atA_.get(), atB_.get(), atC_.get()}) {
    std::string list;
    EXPECT_TRUE(node->RunUntil("list", [&](const std::string& answer) { return LineWith(answer, cube).empty(); },
                               &list))
        << list;
    EXPECT_FALSE(LineWith(list, aCubes_[0]).empty()) << list;  // the other report stays
  }
  EXPECT_FALSE(LineWith(atB_->Run("list"), bCube).empty());
  EXPECT_TRUE(Has(atA_->Run("views " + Record(server_, "NODEA")), "served 3 of 6 views"));
  // Only a privileged user may delete a whole report.
  CubehostNode alice(server_, "NODED", server_.PasswordFile(),
                     {"--cubes", "1", "--rows", "10", "--user", "alice", "--linger"});
  NodeSteps atD(alice);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return Has(alice.Output(), "staying in the cluster"); }));
  EXPECT_TRUE(Has(atD.Run("delete-report " + aCubes_[0]), "AUTHEN_E_USER_NO_PRIV"));
  EXPECT_FALSE(LineWith(atA_->Run("list"), aCubes_[0]).empty());
}

// Two nodes: B with a cube, then A with `aCubes`; B holds A's cubes.
class TwoNodesTest : public ::testing::Test {
 protected:
  void Start(const char* aCubes) {
    fs::create_directories(server_.Folder() + "/unc");
    b_ = LingeringNode(server_, "NODEB", "1");
    a_ = LingeringNode(server_, "NODEA", aCubes);
    atA_ = std::make_unique<NodeSteps>(*a_);
    atB_ = std::make_unique<NodeSteps>(*b_);
    aCubes_ = TestSupport::PublishedCubeIds(CubehostNode::WorkFolder(server_, "NODEA"));
    bCube_ = TestSupport::PublishedCubeIds(CubehostNode::WorkFolder(server_, "NODEB")).at(0);
    ASSERT_TRUE(TestSupport::Synced(*atA_, "NODEA", *atB_)) << b_->Output();
    ASSERT_TRUE(atB_->RunUntil("list", [&](const std::string& answer) {
      for (const std::string& cube : aCubes_) {
        if (LineWith(answer, cube).empty()) return false;
      }
      return true;
    }));
  }

  TestSupport::RedisTestServer server_;
  std::unique_ptr<CubehostNode> a_, b_;
  std::unique_ptr<NodeSteps> atA_, atB_;
  std::vector<std::string> aCubes_;
  std::string bCube_;
};

TEST_F(TwoNodesTest, AKilledNodeIsSeenDownAndAViewOfItsCubeAnswersThatItsHostIsDown) {
  Start("2");
  // B holds A's cubes on disk only, so a view must read them from A's folder.
  ASSERT_TRUE(Has(atB_->Run("page-out " + aCubes_[0] + " page-out " + aCubes_[1]), " done\n")) << b_->Output();

  a_->Kill();
  // The dead node stays a member (its cubes stay known) until its key
  // expires; the test keeps the key, so what follows is not raced.
  ASSERT_TRUE(TestSupport::OnMemberKeys(server_, "NODEA", "PERSIST"));
  const auto killed = std::chrono::steady_clock::now();
  std::string nodes;
  EXPECT_TRUE(atB_->RunUntil(
      "nodes", [](const std::string& answer) { return Has(LineWith(answer, "  NODEA "), " down "); }, &nodes,
      std::chrono::seconds(2)))
      << nodes;
  EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2));
  EXPECT_TRUE(Has(b_->Output(), "cluster: node NODEA is down"));

  const std::string views = atB_->Run("views " + Record(server_, "NODEA"));
  EXPECT_TRUE(Has(views, "served 0 of 6 views")) << views;
  EXPECT_TRUE(Has(views, "Foreign host NODEA is down")) << views;
  const std::string pageIn = atB_->Run("page-in " + aCubes_[0]);
  EXPECT_TRUE(Has(pageIn, "0x800645E4 KPL_CUBE_PAGEIN_FAILED")) << pageIn;
  EXPECT_TRUE(Has(pageIn, " refused\n")) << pageIn;
  // B's own cube is served as before.
  EXPECT_TRUE(Has(atB_->Run("views " + Record(server_, "NODEB")), "served 3 of 3 views"));

  // Once its key is gone A leaves, and its cubes leave B's pool.
  ASSERT_TRUE(TestSupport::OnMemberKeys(server_, "NODEA", "DEL"));
  std::string list;
  EXPECT_TRUE(atB_->RunUntil("list", [](const std::string& answer) { return !Has(answer, "node NODEA"); }, &list))
      << list;
  // Nothing of A was lost: it starts again on its folder and serves every view.
  CubehostNode again(server_, "NODEA", server_.PasswordFile(), {"--restart"});
  EXPECT_EQ(again.Wait(), 0) << again.Output();
  EXPECT_TRUE(Has(again.Output(), "served 6 of 6 views")) << again.Output();
}

TEST_F(TwoNodesTest, WhileTheServerIsAwayNodesServeTheirOwnCubesAndDeliveryResumesWhenItReturns) {
  Start("1");
  server_.Stop(SIGKILL);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return Has(b_->Output(), "Redis server cannot be reached"); }));
  // A change fails to reach the others, clearly, and the node goes on.
  const std::string deactivate = atB_->Run("deactivate " + bCube_ + " activate " + bCube_);
  EXPECT_TRUE(Has(deactivate, "cluster: a broadcast failed")) << deactivate;
  EXPECT_TRUE(Has(deactivate, " done\n")) << deactivate;
  EXPECT_TRUE(Has(atB_->Run("views " + Record(server_, "NODEB")), "served 3 of 3 views"));

  ASSERT_TRUE(server_.Start());
  for (CubehostNode* node : {a_.get(), b_.get()}) {
    EXPECT_TRUE(TestSupport::WaitFor([&] { return Has(node->Output(), "can be reached again"); })) << node->Output();
  }
  // Later changes reach the other node again.
  ASSERT_TRUE(Has(atA_->Run("deactivate " + aCubes_[0]), " done\n"));
  std::string list;
  EXPECT_TRUE(atB_->RunUntil(
      "list", [&](const std::string& answer) { return Has(LineWith(answer, aCubes_[0]), "  inactive  "); }, &list))
      << list << b_->Output();
}

// A cube exported and deleted on C is imported again by `cubehost admin
// import` on C joined to a cluster with B: the import is announced.
TEST(ClusterSyncProcessesTest, AnImportOnOneNodeIsAnnouncedAndTheOtherNodeHoldsTheImportedCube) {
  TestSupport::RedisTestServer server;
  fs::create_directories(server.Folder() + "/unc");
  const std::string exchange = server.Folder() + "/exchange";
  {
    CubehostNode job(server, "NODEC", server.PasswordFile(), {"--cubes", "2", "--rows", "10"});
    ASSERT_EQ(job.Wait(), 0) << job.Output();
  }
  const std::vector<std::string> cubes = TestSupport::PublishedCubeIds(CubehostNode::WorkFolder(server, "NODEC"));
  ASSERT_EQ(cubes.size(), 2u);
  {
    CubehostNode exporter(server, "NODEC", server.PasswordFile(),
                          {"admin", "export", cubes[0], exchange, "delete", cubes[0]});
    ASSERT_EQ(exporter.Wait(), 0) << exporter.Output();
  }
  auto b = LingeringNode(server, "NODEB", "1");
  CubehostNode c(server, "NODEC", server.PasswordFile(), {"--linger", "admin", "list"});
  NodeSteps atB(*b), atC(c);
  ASSERT_TRUE(TestSupport::WaitFor([&] { return Has(c.Output(), "staying in the cluster"); })) << c.Output();
  // B has read C's table and its stream: C's other cube, not the deleted one.
  ASSERT_TRUE(TestSupport::Synced(atC, "NODEC", atB)) << b->Output();
  std::string list;
  ASSERT_TRUE(atB.RunUntil("list", [&](const std::string& answer) { return !LineWith(answer, cubes[1]).empty(); },
                           &list));
  EXPECT_TRUE(LineWith(list, cubes[0]).empty()) << list;

  EXPECT_TRUE(Has(atC.Run("import " + exchange), "1 cube imported")) << c.Output();
  EXPECT_TRUE(atB.RunUntil(
      "list", [&](const std::string& answer) { return Has(LineWith(answer, cubes[0]), "node NODEC"); }, &list))
      << list;
  EXPECT_TRUE(Has(atB.Run("views " + Record(server, "NODEC")), "served 6 of 6 views"));
}

}  // namespace
