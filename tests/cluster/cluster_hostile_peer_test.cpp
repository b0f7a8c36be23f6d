// A peer whose announcement or index files cannot be trusted: each damage is
// refused with an error in the log (the node does not join, or joins without
// the cubes of the damaged files) and nothing of this node changes: no foreign cube stays in the
// pool, the local look-up table stays empty and no deletion is recorded.
// A sound folder, the first case, shows the same files bring the cube in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "tests/support/cluster_node_folder.h"

namespace ClusterTest {
namespace {

namespace fs = std::filesystem;

class HostilePeerTest : public NodeFolderFixture {
 public:
  void WriteSoundFolder() {
    WriteCube(7);
    WriteTable({{CubeInstTest::kDefinitionId, {}, {}, cubeId_}});
  }
  // Every bucket file is replaced by a link to a copy of itself.
  void LinkBuckets() {
    for (const std::string& file : BucketFiles()) Link(file);
  }
  static void Link(const std::string& file) {
    fs::rename(file, file + ".real");
    fs::create_symlink(file + ".real", file);
  }
  static void Truncate(const std::string& file) { fs::resize_file(file, fs::file_size(file) / 2); }

  size_t LocalTableItems() { return static_cast<size_t>(Fields(*manager_.Get()).lookupTable_->GetItemCount()); }

  // The error records logged since the last call, one per line.
  std::string Errors() {
    std::string text;
    for (const ZrLog::Record& record : capture_.GetRecords()) {
      if (record.level == "Error") text += record.text + "\n";
    }
    capture_.Clear();
    return text;
  }

  const GUID cubeId_ = CubeInstTest::CubeId(7);
  ZrLog::ScopedConfiguration errors_{"*:Error"};
  ZrLog::RecordCapture capture_;
};

TEST_F(HostilePeerTest, APeerThatCannotBeTrustedIsRefusedAndChangesNothingHere) {
  struct Case {
    const char* what;
    LONG exponent;
    std::function<void(HostilePeerTest&)> damage;
    bool joins;
    bool cubePooled;
  };
  const Case cases[] = {
      {"a sound folder", 3, [](HostilePeerTest&) {}, true, true},
      {"an exponent of 0", 0, [](HostilePeerTest&) {}, false, false},
      {"an exponent of 21", 21, [](HostilePeerTest&) {}, false, false},
      {"a master naming 2^30 buckets", 3, [](HostilePeerTest& t) { t.WriteMaster(1u << 30); }, false, false},
      {"a master that is a link", 3, [](HostilePeerTest& t) { Link(t.Node("CubeLKUP0.idx")); }, false, false},
      {"a truncated master", 3, [](HostilePeerTest& t) { Truncate(t.Node("CubeLKUP0.idx")); }, false, false},
      {"bucket files that are links", 3, [](HostilePeerTest& t) { t.LinkBuckets(); }, true, false},
      {"truncated bucket files", 3,
       [](HostilePeerTest& t) {
         for (const std::string& file : t.BucketFiles()) Truncate(file);
       },
       true, false},
      // Index files brought from another project's folder name cubes whose
      // files are not in this one.
      {"index files of another project", 3,
       [](HostilePeerTest& t) {
         const std::string hex = CubeFileHex(t.cubeId_);
         fs::remove(t.Node(hex + ".cube"));
         fs::remove(t.Node(hex + "_info.cube"));
       },
       true, false},
      {"an entry naming a cube of another report", 3,
       [](HostilePeerTest& t) {
         for (const std::string& file : t.BucketFiles()) fs::remove(file);
         t.WriteTable({{CubeInstTest::CubeId(99), {}, {}, t.cubeId_}});
       },
       true, false},
      {"an entry naming a cube of another node", 3, [](HostilePeerTest& t) { t.WriteCube(7, u"NODE3"); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(env_.Native("node2"))) fs::remove(entry.path());
    WriteSoundFolder();
    c.damage(*this);

    Errors();
    ASSERT_EQ(Update({self_, kNode}, c.exponent), S_OK);
    // Each refusal says what was refused.
    const std::string errors = Errors();
    EXPECT_EQ(errors.empty(), c.cubePooled) << errors;
    EXPECT_EQ(Member(kNode), c.joins);
    EXPECT_EQ(Ready(kNode), c.joins);
    EXPECT_EQ(manager_->Pooled(cubeId_), c.cubePooled);
    EXPECT_EQ(LocalTableItems(), 0u);
    EXPECT_FALSE(manager_->Pending(cubeId_));
    // The node leaves again, and with it any cube it brought.
    ASSERT_EQ(Update({self_}), S_OK);
    EXPECT_FALSE(manager_->Pooled(cubeId_));
  }
}

}  // namespace
}  // namespace ClusterTest
