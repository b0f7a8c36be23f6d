// A child process that plays one node of a cluster benchmark: module globals
// are per process, so each node needs its own. It is forked while the parent
// runs no thread, and talks to the parent in lines over two pipes. The child
// ends with _exit, so that nothing of the parent's (its Redis server above
// all) is torn down by the child's copy.
//
//   NodeProcess node;
//   node.Start([](NodeProcess& self) { self.Send("ready"); return 0; });
//   std::string line;
//   node.Receive(line, 10000);   // "ready"
//   node.Wait();
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace BenchSupport {

class NodeProcess {
 public:
  NodeProcess() = default;
  ~NodeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    CloseEnds();
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // Forks; the child runs `body` and exits with what it returns.
  bool Start(const std::function<int(NodeProcess&)>& body) {
    int down[2];
    int up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return false;
    if (::pipe2(up, O_CLOEXEC) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      return false;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      const int status = body(*this);
      std::fflush(nullptr);
      ::_exit(status);
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = up[0];
    out_ = down[1];
    pid_ = pid;
    return true;
  }

  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t got = ::write(out_, text.data() + written, text.size() - written);
      if (got <= 0) return false;
      written += static_cast<size_t>(got);
    }
    return true;
  }

  // The next line; false after `timeoutMs` or when the other side closed.
  bool Receive(std::string& line, int timeoutMs) {
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      pollfd wanted{in_, POLLIN, 0};
      if (::poll(&wanted, 1, timeoutMs) <= 0) return false;
      char chunk[4096];
      const ssize_t got = ::read(in_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }

  // The child's exit status (-1 when it did not exit normally).
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void CloseEnds() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    in_ = out_ = -1;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace BenchSupport
