// One connection to the Redis server of a cluster, used by one thread at a
// time. The address is a unix socket path ("unix:/run/redis.sock" or an
// absolute path) or "host:port". When a password file is named, the
// connection authenticates with the user and password it holds ("user
// password" on its first line, or the password alone for the default user);
// the file must be a regular file that only its owner can read or write.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct redisContext;
struct redisReply;

namespace CubeHost {

struct RedisReplyDeleter {
  void operator()(redisReply* reply) const;
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyDeleter>;

class RedisConnection {
 public:
  RedisConnection() = default;
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Connects, authenticates and names the connection (`clientName` may be
  // empty). False with a clear text; the password never appears in it.
  bool Connect(const std::string& address, const std::string& passwordFile, const std::string& clientName,
               int timeoutMs, std::string& error);
  bool Connected() const { return context_ != nullptr; }
  void Close();

  // Null (and the connection closed) when the server cannot be reached; an
  // error reply is returned as it is.
  RedisReply Command(const std::vector<std::string>& arguments, std::string& error);

 private:
  redisContext* context_ = nullptr;
};

// Reads the user and password of a password file: false with a clear text
// when it is missing, a link, not a regular file, readable by others, or empty.
bool ReadRedisPassword(const std::string& path, std::string& user, std::string& password, std::string& error);

}  // namespace CubeHost
