// cubehost processes over a real Redis server: two nodes join one cluster
// and each runs its job, broadcasting its cubes on its own stream; a node
// with a wrong password says why and runs its job alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/redis_test_server.h"

namespace {

namespace fs = std::filesystem;

// A cubehost process writing its output to a file.
class Node {
 public:
  Node(const TestSupport::RedisTestServer& server, const std::string& name, const std::string& passwordFile) {
    const fs::path library(CUBESERVER_LIBRARY_PATH);
    log_ = server.Folder() + "/" + name + ".log";
    std::vector<std::string> arguments{(library.parent_path() / "cubehost").string(),
                                       "--library", library.string(), "--cubes", "3", "--rows", "40",
                                       "--work-folder", server.Folder() + "/" + name, "--cluster", server.Address(),
                                       "--node", name, "--cluster-password-file", passwordFile};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"CUBESERVER_UNC_ROOT=" + server.Folder() + "/unc", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    started_ = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  // The exit status, or -1 when it did not end within a generous bound.
  int Wait() {
    if (!started_) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool started_ = false;
};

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
