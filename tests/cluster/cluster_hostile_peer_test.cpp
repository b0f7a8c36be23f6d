// A peer whose announcement or index files cannot be trusted: each damage is
// refused (the node does not join, or joins without the cubes of the damaged
// files) and nothing of this node changes: no foreign cube stays in the
// pool, the local look-up table stays empty and no deletion is recorded.
// A sound folder, the first case, shows the same files bring the cube in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "CubeServer/manager/tables/master_index_file.h"
#include "platform/serialization/write_block_stream.h"
#include "tests/support/cluster_fixture.h"

namespace ClusterTest {
namespace {

namespace fs = std::filesystem;

class HostilePeerTest : public Fixture {
 public:
  // NODE2's folder as NODE2 writes it: the files of one cube, a bucket
  // file naming it under its report, and the master naming the bucket files.
  void WriteSoundFolder() {
    WriteCube(kNode);
    WriteTable(definitionId_);
    WriteMaster(kBuckets);
  }
  // The cube's files, made on `server`.
  void WriteCube(const std::u16string& server) {
    auto job = env_.Job(64, 7);
    const ZrCOM::ComPtr<CLYRCubeInst> writer = env_.FiledCube(cubeId_, job.Get(), -3);
    writer->SetField(&CubeInfoRecord::serverName, server);
    writer->ChangeStatus(Status::kInfoFileDirty, 0);
    ASSERT_EQ(writer->Persist(-3, CubeInstTest::kPartialKey, nullptr, nullptr), S_OK);
    definitionId_ = writer->GetField(&CubeInfoRecord::definitionId);
    const std::string hex = CubeFileHex(cubeId_);
    for (const std::string& name : {hex + ".cube", hex + "_info.cube"}) fs::rename(env_.Native(name), Node(name));
  }
  void WriteTable(const GUID& definitionId) {
    ZrBase::SmartPtrI<CubeLookupTable> table;
    table = new CubeLookupTable(kBuckets, 3, nullptr);
    const ZrBase::SmartPtrI<CubeLKUPItem> item = MakeCounted<CubeLKUPItem>(definitionId);
    const ZrBase::SmartPtrI<CubeLKUPL1Item> level1 = MakeCounted<CubeLKUPL1Item>();
    level1->Entries()[CubeLKUPL1Key()] = cubeId_;
    item->Entries()[CLYRReportCacheL2MapKey()] = level1;
    ASSERT_TRUE(table->Insert(item.Get(), definitionId));
    ASSERT_TRUE(table->Backup((env_.Folder() + u"\\node2\\CubeLKUP").c_str(), -3, nullptr));
  }
  void WriteMaster(uint32_t bucketCount) {
    const auto stream = MasterIndexFile::Write(-3, nullptr, bucketCount, nullptr);
    const ZrDataType::Binary content = stream->TakeContent();
    std::ofstream(Node("CubeLKUP0.idx"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(content.GetData()), static_cast<std::streamsize>(content.GetSize()));
  }
  std::string Node(const std::string& name) const { return env_.Native("node2") + "/" + name; }
  // The bucket files NODE2 wrote.
  std::vector<std::string> BucketFiles() const {
    std::vector<std::string> files;
    for (uint32_t number = 1; number <= kBuckets; ++number) {
      const std::string name = Node("CubeLKUP" + std::to_string(number) + ".idx");
      if (fs::exists(name)) files.push_back(name);
    }
    return files;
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

  static constexpr uint32_t kBuckets = 8;
  const GUID cubeId_ = CubeInstTest::CubeId(7);
  GUID definitionId_{};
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
         t.WriteTable(CubeInstTest::CubeId(99));
       },
       true, false},
      {"an entry naming a cube of another node", 3, [](HostilePeerTest& t) { t.WriteCube(u"NODE3"); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(env_.Native("node2"))) fs::remove(entry.path());
    WriteSoundFolder();
    c.damage(*this);

    ASSERT_EQ(Update({self_, kNode}, c.exponent), S_OK);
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
