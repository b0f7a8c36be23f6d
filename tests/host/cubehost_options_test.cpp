// cubehost's command line: the cluster flags that need a cluster, and a
// repeated --views-of kept in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cubehost_options.h"

namespace {

// Takes the arguments by value because argv needs writable strings. The pointers are collected
// only after the insertion, which may move the strings, and they are valid until Parse returns, so
// options must not depend on them later.
bool Parse(std::vector<std::string> arguments, CubeHost::CubehostOptions& options) {
  arguments.insert(arguments.begin(), {"cubehost", "--library", "lib.so"});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return CubeHost::ParseCubehostArguments(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(CubehostOptionsTest, ClusterFlagsNeedAClusterAndViewsOfIsKeptInOrder) {
  const struct {
    std::vector<std::string> arguments;
    bool accepted;
  } cases[] = {
      {{"--linger"}, false},
      {{"--views-of", "a.txt"}, false},
      {{"--cluster", "unix:/s", "--views-of", ""}, false},
      {{"--cluster", "unix:/s", "--work-folder", "w", "--restart", "--views-of", "a.txt"}, false},
      {{"--cluster", "unix:/s", "--linger"}, true},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so that a flag set by one command line can't affect the next.
    CubeHost::CubehostOptions options;
    EXPECT_EQ(Parse(c.arguments, options), c.accepted) << c.arguments.back();
  }
  CubeHost::CubehostOptions options;
  ASSERT_TRUE(Parse({"--cluster", "unix:/s", "--views-of", "a.txt", "--views-of", "b.txt"}, options));
  EXPECT_EQ(options.viewsOf, (std::vector<std::string>{"a.txt", "b.txt"}));
  // Tells a count given on the command line from a default one. It turns true below only because
  // --cubes is present.
  EXPECT_FALSE(options.cubesGiven);
  ASSERT_TRUE(Parse({"--cluster", "unix:/s", "--cubes", "2", "--views-of", "a.txt"}, options));
  EXPECT_TRUE(options.cubesGiven);
}

}  // namespace
