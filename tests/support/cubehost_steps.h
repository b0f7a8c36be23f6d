// Steps of administrators' commands in a lingering cubehost node: each step
// is one line of the node's standard input, and its answer is what the node
// prints from "step N: " to "step N done" (or "step N refused").
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "host/redis_connection.h"
#include "tests/support/cubehost_node.h"

namespace TestSupport {

class NodeSteps {
 public:
  explicit NodeSteps(CubehostNode& node) : node_(node) {}

  // The step's answer; empty when the node did not answer within the bound.
  std::string Run(const std::string& commands) {
    const std::string number = "step " + std::to_string(++steps_);
    if (!node_.Send(commands)) return {};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::string out = node_.Output();
      const size_t start = out.find("cubehost: " + number + ": ");
      for (const char* end : {" done\n", " refused\n"}) {
        const size_t at = start == std::string::npos ? start : out.find("cubehost: " + number + end, start);
        if (at != std::string::npos) return out.substr(start, at - start) + number + end;
      }
      if (std::chrono::steady_clock::now() > until) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs `commands` until `holds` of the answer, within `bound`; the last
  // answer is kept in `last`.
  template <class Holds>
  bool RunUntil(const std::string& commands, Holds holds, std::string* last = nullptr,
                std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const std::string answer = Run(commands);
      if (last != nullptr) *last = answer;
      if (holds(answer)) return true;
      if (answer.empty() || std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  CubehostNode& node_;
  size_t steps_ = 0;
};

// The line of `text` that holds `part`; empty when none does.
inline std::string LineWith(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) return line;
  }
  return {};
}

// The cube ids of the reports a node's job published, in its record's order,
// as the listings show them.
inline std::vector<std::string> PublishedCubeIds(const std::string& workFolder) {
  std::ifstream record(workFolder + "/cubehost-reports.txt");
  std::vector<std::string> ids;
  for (std::string line; std::getline(record, line);) {
    std::istringstream words(line);
    std::string word, report, cube;
    if (words >> word >> report >> cube && word == "report") ids.push_back(cube);
  }
  return ids;
}

// True once the node of `receiver` sees node `sender` up, has taken it in
// (read its table), read its stream to its end and applied its batches up to
// the last one it sent. A sender that restarted a moment ago may have its new
// batches applied before the receiver's next heartbeat sees it up again.
inline bool Synced(NodeSteps& sender, const std::string& senderName, NodeSteps& receiver) {
  const std::string sent = LineWith(sender.Run("nodes"), "this node; sent up to ");
  const size_t at = sent.find("batch ");
  if (at == std::string::npos) return false;
  const std::string mark = sent.substr(at);
  const bool nothingSent = mark.rfind("batch 0 ", 0) == 0;
  return receiver.RunUntil("nodes", [&](const std::string& answer) {
    const std::string line = LineWith(answer, "  " + senderName + " ");
    return line.find(" up ") != std::string::npos && line.find("joined here;") != std::string::npos &&
           line.find("read to its end") != std::string::npos &&
           (nothingSent || line.find("applied here up to " + mark) != std::string::npos);
  });
}

// Runs `command` with `key` after it on every membership key of `node` (of
// any project), on the test's own connection; false when there is none or
// the server cannot be reached.
inline bool OnMemberKeys(const RedisTestServer& server, const std::string& node, const std::string& command) {
  CubeHost::RedisConnection connection;
  std::string error;
  if (!connection.Connect(server.Address(), server.PasswordFile(), "", 1000, error)) return false;
  const CubeHost::RedisReply keys = connection.Command({"KEYS", "cubeserver:*:member:" + node}, error);
  if (!keys || keys->elements == 0) return false;
  for (size_t at = 0; at < keys->elements; ++at) {
    if (!connection.Command({command, std::string(keys->element[at]->str, keys->element[at]->len)}, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace TestSupport
