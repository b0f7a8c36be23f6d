// A Redis server of the test's own: on a unix socket in a temporary folder,
// without persistence, with one user "cubeserver" whose password lies in an
// owner-only file; the default user is off. Stopped by its pid.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TestSupport {

class RedisTestServer {
 public:
  RedisTestServer() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/redis-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    socket_ = folder_ + "/redis.sock";
    passwordFile_ = WriteSecret("password", "cubeserver " + std::string(kPassword));
    Start();
  }
  ~RedisTestServer() {
    Stop(SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  RedisTestServer(const RedisTestServer&) = delete;
  RedisTestServer& operator=(const RedisTestServer&) = delete;

  // Starts the server (again) on the same socket; true once it accepts.
  bool Start() {
    std::filesystem::remove(socket_);
    WriteSecret("users.acl",
                std::string("user default off\nuser cubeserver on >") + kPassword + " ~cubeserver:* +@all");
    std::vector<std::string> arguments{"redis-server", "--port", "0", "--unixsocket", socket_, "--unixsocketperm",
                                       "700", "--save", "", "--appendonly", "no", "--dir", folder_,
                                       "--aclfile", folder_ + "/users.acl", "--loglevel", "warning",
                                       "--logfile", folder_ + "/redis.log"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Accepts()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The server accepts connections on its socket.
  bool Accepts() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_.c_str());
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return accepted;
  }
  // Stops the server with `signal` and waits for it.
  void Stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string Address() const { return "unix:" + socket_; }
  const std::string& PasswordFile() const { return passwordFile_; }
  const std::string& Folder() const { return folder_; }
  // A password file in the server's folder with `content` and `mode`.
  std::string WriteSecret(const std::string& name, const std::string& content, mode_t mode = 0600) const {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::trunc) << content << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }

  static constexpr const char* kPassword = "test-secret-1";

 private:
  std::string folder_;
  std::string socket_;
  std::string passwordFile_;
  pid_t pid_ = -1;
};

}  // namespace TestSupport
