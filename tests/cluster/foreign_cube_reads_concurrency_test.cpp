// Another node's cubes read on several threads: every entry answers the id it
// was asked for, in the order asked, and a missing file or a file holding
// another cube's record fails its own entry only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CubeServer/cluster/foreign_cube_reads.h"
#include "CubeServer/cube/cube_inst.h"
#include "tests/support/cube_ops_fixture.h"

namespace CubeOpsTest {
namespace {

using ZrCOMShared::CubeInfoRecord;

class ForeignCubeReadsTest : public Fixture {};

TEST_F(ForeignCubeReadsTest, EachEntryAnswersItsOwnIdAndFailsAlone) {
  constexpr uint32_t kCubes = 40;  // several per reading thread
  std::vector<GUID> ids;
  for (uint32_t n = 1; n <= kCubes; ++n) {
    ids.push_back(CubeInstTest::CubeId(n));
    env_.FiledCube(ids.back(), env_.Job(64, n).Get(), -3);
  }
  const GUID missing = CubeInstTest::CubeId(1000);
  const GUID misnamed = CubeInstTest::CubeId(1001);
  // A copy of the first cube's info file under another cube's name.
  const std::string hex = CubeFileHex(ids.front());
  std::filesystem::copy_file(env_.Native(hex + "_info.cube"), env_.Native(CubeFileHex(misnamed) + "_info.cube"));
  ids.insert(ids.begin() + 5, missing);
  ids.insert(ids.begin() + 17, misnamed);

  const std::vector<ForeignCubeRead> reads = ReadForeignCubes(env_.Folder(), ids);
  ASSERT_EQ(reads.size(), ids.size());
  for (size_t at = 0; at < ids.size(); ++at) {
    SCOPED_TRACE(at);
    if (ids[at] == missing || ids[at] == misnamed) {
      EXPECT_NE(reads[at].result, S_OK);
      EXPECT_FALSE(reads[at].entry);
      continue;
    }
    ASSERT_EQ(reads[at].result, S_OK);
    ASSERT_TRUE(reads[at].entry);
    CLYRCubeInst* const cube = reads[at].entry->GetInstance();
    EXPECT_EQ(cube->GetField(&CubeInfoRecord::cubeInstanceId), ids[at]);
    EXPECT_NE(cube->GetStatusWord() & Status::kForeign, 0u);
  }
}

}  // namespace
}  // namespace CubeOpsTest
