// Remapping a cube's report instance: the cubes refused, the remap kept for
// a loaded and for an unloaded cube (so that an unload never loses it), the
// cube active again after a failed save as a new version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;
using ZrCOMShared::CubeInfoRecord;
namespace S = CubeInstStatus;

class CubeRemapTest : public ::testing::Test {
 protected:
  HRESULT Remap(CLYRCubeInst& cube, SHORT saveAs, ZrCOM::ComPtr<ICLYRReportInstance>& remapped) {
    ZrCOM::Variant first(static_cast<LONG>(1));
    ZrCOM::Variant second(static_cast<LONG>(2));
    return cube.RemapAttributes(&first.Get(), &second.Get(), nullptr, env_.ObjectSource(), -3, kPartialKey, saveAs,
                                remapped.Receive());
  }
  size_t HostCalls(int32_t operation) {
    return env_.Host().Calls().CallsOf(ICLYRReportInstance::kName, operation).size();
  }
  ino_t Inode(const GUID& id) {
    struct stat st {};
    EXPECT_EQ(::stat(env_.NativeOf(GetCubeFileName(env_.Folder(), id)).c_str(), &st), 0);
    return st.st_ino;
  }

  Environment env_{12};
};

TEST_F(CubeRemapTest, ACubeBeingPublishedOrInactiveIsNotRemapped) {
  auto job = env_.Job(40, 1);
  struct Row {
    uint32_t set;
    uint32_t clear;
    HRESULT result;
    std::string key;
  } rows[] = {{S::kBeingPublished, 0, KPL_CUBE_EXECUTING, "KPL_REMAPPING_FAILED"},
              {0, S::kActive, KPL_CUBE_OFFLINE, "KPL_REMAPPING_FAILED_OFFINE"}};
  uint32_t n = 0;
  for (const Row& row : rows) {
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.LoadedCube(CubeId(++n), job.Get(), -3);
    cube->ChangeStatus(row.set, row.clear);
    const uint32_t before = cube->GetStatusWord();
    env_.Keys().Clear();
    ZrCOM::ComPtr<ICLYRReportInstance> remapped;
    EXPECT_EQ(Remap(*cube.Get(), 0, remapped), row.result);
    EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{row.key});
    EXPECT_EQ(cube->GetStatusWord(), before);
    EXPECT_FALSE(remapped);
  }
}

TEST_F(CubeRemapTest, ARemapWithoutANewVersionIsKeptAcrossAnUnload) {
  auto job = env_.Job(40, 1);
  // Loaded: both files are marked to be written, so an unload saves the remap.
  ZrCOM::ComPtr<CLYRCubeInst> loaded = env_.LoadedCube(CubeId(1), job.Get(), -3);
  ZrCOM::ComPtr<ICLYRReportInstance> remapped;
  ASSERT_EQ(Remap(*loaded.Get(), 0, remapped), S_OK);
  EXPECT_EQ(remapped.Get(), loaded->GetLoadedReportInstanceRaw());
  EXPECT_EQ(HostCalls(219), 1u);
  const uint32_t status = loaded->GetStatusWord();
  EXPECT_EQ(status & (S::kCubeFileDirty | S::kInfoFileDirty), S::kCubeFileDirty | S::kInfoFileDirty);
  EXPECT_EQ(status & (S::kActive | S::kBeingPublished), S::kActive);

  // On disk only: the remapped instance is written to the cube's own file.
  ZrCOM::ComPtr<CLYRCubeInst> filed = env_.FiledCube(CubeId(2), job.Get(), -3);
  const ino_t before = Inode(CubeId(2));
  ZrCOM::ComPtr<ICLYRReportInstance> remappedFiled;
  ASSERT_EQ(Remap(*filed.Get(), 0, remappedFiled), S_OK);
  EXPECT_TRUE(remappedFiled);
  EXPECT_NE(Inode(CubeId(2)), before);
  EXPECT_EQ(filed->GetStatusWord() & (S::kActive | S::kBeingPublished | S::kCubeFileDirty), S::kActive);
  EXPECT_EQ(filed->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), S_OK);
  EXPECT_EQ(*Environment::LoadedTable(*filed.Get()), *job->Table());
}

TEST_F(CubeRemapTest, AFailedSaveAsANewVersionUndoesTheRemapAndLeavesTheCubeActive) {
  auto job = env_.Job(40, 1);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.LoadedCube(CubeId(1), job.Get(), -3);
  env_.Keys().Clear();
  ZrCOM::ComPtr<ICLYRReportInstance> remapped;
  EXPECT_EQ(Remap(*cube.Get(), -1, remapped), E_KPL_ATTRIBUTE_REMAPPING_FAIL_REPORT_SAVEAS);
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"E_KPL_ATTRIBUTE_REMAPPING_FAIL_REPORT_SAVEAS"});
  EXPECT_EQ(HostCalls(238), 1u);
  EXPECT_EQ(cube->GetStatusWord() & (S::kActive | S::kBeingPublished), S::kActive);

  // A host that refuses the remap: its code, raised, and the cube unchanged.
  env_.Host().Calls().Fail(ICLYRReportInstance::kName, 219, E_ACCESSDENIED);
  const uint32_t before = cube->GetStatusWord();
  env_.Keys().Clear();
  EXPECT_EQ(Remap(*cube.Get(), 0, remapped), E_ACCESSDENIED);
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_REMAPPING_CUBE_INUSE"});
  EXPECT_EQ(cube->GetStatusWord(), before);
}

}  // namespace
