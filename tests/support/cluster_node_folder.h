// NODE2's folder as NODE2 writes it, for the tests of a node that joins:
// cube files made on a chosen node, bucket files of a look-up table naming
// them, and the master index naming the bucket files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CubeServer/manager/tables/master_index_file.h"
#include "platform/serialization/write_block_stream.h"
#include "tests/support/cluster_fixture.h"

namespace ClusterTest {

class NodeFolderFixture : public Fixture {
 public:
  // One level-1 entry of NODE2's table.
  struct Entry {
    GUID definitionId;
    CLYRReportCacheL2MapKey level2;
    CubeLKUPL1Key level1;
    GUID cubeId;
  };
  static constexpr uint32_t kBuckets = 8;

  // The files of cube `n` of `rows` rows and `hits` total hits, made on
  // `server`, in NODE2's folder; its report is the scene's.
  GUID WriteCube(uint32_t n, const std::u16string& server = kNode, uint64_t rows = 64, LONG hits = 0) {
    const GUID id = CubeInstTest::CubeId(n);
    auto job = env_.Job(rows, n);
    const ZrCOM::ComPtr<CLYRCubeInst> writer = env_.FiledCube(id, job.Get(), -3);
    writer->SetField(&CubeInfoRecord::serverName, server);
    writer->SetField(&CubeInfoRecord::totalHitCount, hits);
    writer->ChangeStatus(Status::kInfoFileDirty, 0);
    EXPECT_EQ(writer->Persist(-3, CubeInstTest::kPartialKey, nullptr, nullptr), S_OK);
    const std::string hex = CubeFileHex(id);
    for (const std::string& name : {hex + ".cube", hex + "_info.cube"}) {
      std::filesystem::rename(env_.Native(name), Node(name));
    }
    return id;
  }
  // NODE2's bucket files holding `entries`, and its master.
  void WriteTable(const std::vector<Entry>& entries) {
    ZrBase::SmartPtrI<CubeLookupTable> table;
    table = new CubeLookupTable(kBuckets, 3, nullptr);
    for (const Entry& entry : entries) {
      bool present = false;
      {
        auto bucket = table->LockBucketOf(entry.definitionId);
        present = bucket.Get(entry.definitionId) != nullptr;
      }
      if (!present) {
        ASSERT_TRUE(table->Insert(MakeCounted<CubeLKUPItem>(entry.definitionId).Get(), entry.definitionId));
      }
      auto bucket = table->LockBucketOf(entry.definitionId);
      CubeLKUPItem* item = bucket.Get(entry.definitionId);
      ZrBase::SmartPtrI<CubeLKUPL1Item>& level1 = item->Entries()[entry.level2];
      if (!level1) level1 = MakeCounted<CubeLKUPL1Item>();
      level1->Entries()[entry.level1] = entry.cubeId;
    }
    ASSERT_TRUE(table->Backup((env_.Folder() + u"\\node2\\CubeLKUP").c_str(), -3, nullptr));
    WriteMaster(kBuckets);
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
      if (std::filesystem::exists(name)) files.push_back(name);
    }
    return files;
  }
  // NODE2's table as installed here (null when it is no member).
  ZrBase::SmartPtrI<CubeLookupTable> NodeTable() {
    ClusterFields& fields = Fields(*manager_.Get());
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    const auto found = fields.clusterMap_.find(kNode);
    return found == fields.clusterMap_.end() ? ZrBase::SmartPtrI<CubeLookupTable>() : found->second.lookupTable;
  }
};

}  // namespace ClusterTest
