// A cubehost process of a cluster node, its output in a file of the Redis
// test server's folder. Extra arguments follow the cluster's; a lingering
// node keeps the write end of its standard input here, so that closing it
// ends the node. `environment` adds variables to the node's (e.g. its log
// levels).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/redis_test_server.h"

namespace TestSupport {

class CubehostNode {
 public:
  CubehostNode(const RedisTestServer& server, const std::string& name, const std::string& passwordFile,
               std::vector<std::string> extra = {"--cubes", "3", "--rows", "40"},
               const std::vector<std::string>& environment = {}) {
    const std::filesystem::path library(CUBESERVER_LIBRARY_PATH);
    log_ = server.Folder() + "/" + name + ".log";
    std::vector<std::string> arguments{(library.parent_path() / "cubehost").string(),
                                       "--library", library.string(), "--work-folder", WorkFolder(server, name),
                                       "--cluster", server.Address(), "--node", name,
                                       "--cluster-password-file", passwordFile};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables{"CUBESERVER_UNC_ROOT=" + server.Folder() + "/unc", "PATH=/usr/bin:/bin"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : variables) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    started_ = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    input_ = input[1];
  }
  ~CubehostNode() {
    CloseInput();
    if (started_ && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  CubehostNode(const CubehostNode&) = delete;
  CubehostNode& operator=(const CubehostNode&) = delete;

  static std::string WorkFolder(const RedisTestServer& server, const std::string& name) {
    return server.Folder() + "/" + name;
  }
  // Ends a lingering node's wait.
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Ends the node at once with `signal` (a crash with SIGKILL) and reaps it.
  void Kill(int signal) {
    if (!started_ || reaped_) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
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
        reaped_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Writes one line to a lingering node's standard input.
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Ends the node at once, as kill -9 does, and reaps it.
  void Kill() {
    if (!started_ || reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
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
  int input_ = -1;
  bool started_ = false;
  bool reaped_ = false;
};

}  // namespace TestSupport
