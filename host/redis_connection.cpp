/*
 * Wraps one hiredis context, from opening it to running commands on it. Connect drops the former
 * context, opens a socket or TCP link, then sends AUTH, CLIENT SETNAME and PING through the same
 * Command that callers use later. Once the context is stored, a failing step closes it again, so
 * Connected() holds after Connect exactly when Connect succeeded. Command also closes the link
 * when no reply comes, and the caller must then Connect again.
 */
#include "host/redis_connection.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <sstream>

namespace CubeHost {

void RedisReplyDeleter::operator()(redisReply* reply) const { freeReplyObject(reply); }

RedisConnection::~RedisConnection() { Close(); }

// Clearing the pointer makes a second Close harmless, as when Command has closed the link and
// Connect's failure path closes it again.
void RedisConnection::Close() {
  if (context_ != nullptr) redisFree(context_);
  context_ = nullptr;
}

bool ReadRedisPassword(const std::string& path, std::string& user, std::string& password, std::string& error) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link; O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "the cluster password file " + path + " cannot be opened (a missing file or a link)";
    return false;
  }
  struct stat status {};
  std::string content;
  // The checks ask the open descriptor, not the path, so they describe the very file that is read
  // below, even if the path is replaced meanwhile.
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (!ok) {
    error = "the cluster password file " + path + " is not a regular file";
  } else if ((status.st_mode & 077) != 0) {
    ok = false;
    error = "the cluster password file " + path + " may be read or written by others than its owner (mode 0600 is needed)";
  } else {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0 && content.size() < 65536) content.append(buffer, got);
  }
  ::close(fd);
  if (!ok) return false;
  // Only the first line counts, so an empty first line means no password even if text follows.
  // Extraction stops at whitespace, which also keeps the '\r' of a CRLF line out of the password.
  std::istringstream line(content.substr(0, content.find('\n')));
  std::string first;
  std::string second;
  line >> first >> second;
  if (first.empty()) {
    error = "the cluster password file " + path + " holds no password";
    return false;
  }
  // One word is the password alone: "abc" gives user "" and password "abc", while "joe abc" gives
  // user "joe" and password "abc".
  user = second.empty() ? std::string() : first;
  password = second.empty() ? first : second;
  return true;
}

bool RedisConnection::Connect(const std::string& address, const std::string& passwordFile,
                              const std::string& clientName, int timeoutMs, std::string& error) {
  // A write to a server that went away must fail the command, not end the
  // process: the host takes SIGPIPE as ignored once it talks to a cluster.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  Close();
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
  const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  std::string socketPath;
  if (address.rfind("unix:", 0) == 0) {
    socketPath = address.substr(5);
  } else if (!address.empty() && address[0] == '/') {
    socketPath = address;
  }
  redisContext* context = nullptr;
  if (!socketPath.empty()) {
    context = redisConnectUnixWithTimeout(socketPath.c_str(), timeout);
  } else {
    // The last colon separates the port; a colon at position 0 would leave an empty host and is
    // refused.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) {
      error = "the cluster address " + address + " is neither a unix socket nor host:port";
      return false;
    }
    int port = 0;
    try {
      port = std::stoi(address.substr(colon + 1));
    } catch (const std::exception&) {
      // Text without a leading number, or one too large for int, makes stoi throw; 0 sends both to
      // the range check below.
      port = 0;
    }
    if (port <= 0 || port > 65535) {
      error = "the cluster address " + address + " has no valid port";
      return false;
    }
    context = redisConnectWithTimeout(address.substr(0, colon).c_str(), port, timeout);
  }
  // hiredis reports most failures in a context with err set, which still has to be freed after its
  // text is copied.
  if (context == nullptr || context->err != 0) {
    error = "the Redis server at " + address + " cannot be reached" +
            (context != nullptr ? std::string(": ") + context->errstr : std::string());
    if (context != nullptr) redisFree(context);
    return false;
  }
  // The limit holds for later commands too: a blocking read must ask the server to wait for less
  // than this, or the missing reply counts as a lost connection.
  redisSetTimeout(context, timeout);
  // Stored before the handshake because Command works on context_.
  context_ = context;

  if (!passwordFile.empty()) {
    std::string user;
    std::string password;
    if (!ReadRedisPassword(passwordFile, user, password, error)) {
      Close();
      return false;
    }
    std::vector<std::string> auth{"AUTH"};
    if (!user.empty()) auth.push_back(user);
    auth.push_back(password);
    std::string ignored;
    RedisReply reply = Command(auth, ignored);
    if (!reply || reply->type == REDIS_REPLY_ERROR) {
      error = "the Redis server at " + address + " refused the cluster's user and password";
      Close();
      return false;
    }
  }
  if (!clientName.empty()) {
    RedisReply reply = Command({"CLIENT", "SETNAME", clientName}, error);
    if (!reply || reply->type == REDIS_REPLY_ERROR) {
      if (reply) error = std::string("the Redis server refused the connection's name: ") + reply->str;
      Close();
      return false;
    }
  }
  // A server that wants a password answers NOAUTH here.
  RedisReply ping = Command({"PING"}, error);
  if (!ping || ping->type == REDIS_REPLY_ERROR) {
    if (ping) error = "the Redis server at " + address + " wants the cluster's user and password: " + ping->str;
    Close();
    return false;
  }
  return true;
}

RedisReply RedisConnection::Command(const std::vector<std::string>& arguments, std::string& error) {
  if (context_ == nullptr) {
    error = "not connected to the Redis server";
    return nullptr;
  }
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.data());
    lengths.push_back(argument.size());
  }
  auto* reply = static_cast<redisReply*>(
      redisCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()));
  // After a null reply hiredis cannot use the context again. The error text lives inside it, so it
  // is copied before Close frees it.
  if (reply == nullptr) {
    error = std::string("the connection to the Redis server failed: ") + context_->errstr;
    Close();
    return nullptr;
  }
  return RedisReply(reply);
}

}  // namespace CubeHost
