// Which cubes Persist writes, what it tells the cluster, where temporary
// files go, and when a cube folder counts as usable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "CubeServer/include/host/cluster_service.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;
namespace S = CubeInstStatus;

// The cluster service as Persist's listener: records each broadcast.
class RecordingCluster : public ICLYRClusterService {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The recorder is a plain member of the fixture, so the counts are constants: a Release by
  // Persist cannot destroy it, and it lives exactly as long as the test.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Turns one broadcast of count cubes into count entries, so calls.size() counts announced cubes
  // rather than broadcasts. The id is fetched and copied at once, and the entry therefore holds no
  // pointer into the caller's arrays.
  HRESULT BroadcastCubeChange(const GUID* projectId, LONG count, const ULONG* opCodes, ICLYRCubeInfo* const* cubeInfos,
                              IUnknown* const* promptAnswers) override {
    for (LONG i = 0; i < count; ++i) {
      GUID id{};
      cubeInfos[i]->GetID(&id);
      calls.push_back({*projectId, opCodes[i], id, promptAnswers == nullptr});
    }
    return S_OK;
  }
  HRESULT IsNodeDown(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT RegisterGeneralCubeInfo(REFGUID, IUnknown*) override { return E_NOTIMPL; }

  struct Call {
    GUID project;
    ULONG operation;
    GUID cube;
    bool noPrompts;
  };
  std::vector<Call> calls;
};

constexpr GUID kProject = ZrCOM::MakeGuid("9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D");

class CubeFilesPersistTest : public ::testing::Test {
 protected:
  Environment env_;
  RecordingCluster cluster_;
};

TEST_F(CubeFilesPersistTest, ACubeFileWrittenIsAnnouncedOnceWithItsOperation) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 1);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.LoadedCube(CubeId(1), job.Get(), -3);
  // Only the info file: nothing to announce.
  cube->ChangeStatus(S::kInfoFileDirty, 0);
  ASSERT_EQ(cube->Persist(-3, kPartialKey, &kProject, &cluster_), S_OK);
  EXPECT_TRUE(cluster_.calls.empty());
  cube->ChangeStatus(S::kCubeFileDirty, 0);
  ASSERT_EQ(cube->Persist(-3, kPartialKey, &kProject, &cluster_), S_OK);
  // The second bit turns the announced operation from 5 into 7. A total of two entries after three
  // Persist calls also shows that the first call, with only the info file due, added none.
  cube->ChangeStatus(S::kCubeFileDirty | S::kDefinitionConverted, 0);
  ASSERT_EQ(cube->Persist(-3, kPartialKey, &kProject, &cluster_), S_OK);
  ASSERT_EQ(cluster_.calls.size(), 2u);
  EXPECT_EQ(cluster_.calls[0].operation, 5u);
  EXPECT_EQ(cluster_.calls[1].operation, 7u);
  EXPECT_EQ(cluster_.calls[1].project, kProject);
  EXPECT_EQ(cluster_.calls[1].cube, CubeId(1));
  EXPECT_TRUE(cluster_.calls[1].noPrompts);
  EXPECT_EQ(cube->GetStatusWord() & (S::kCubeFileDirty | S::kDefinitionConverted | S::kInfoFileDirty), 0u);
}

TEST_F(CubeFilesPersistTest, ForeignAndNoPersistCubesAreNotWritten) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 2);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.LoadedCube(CubeId(1), job.Get(), -3);
  // The write time is taken before the first Persist, so that comparing it later shows whether the
  // foreign copy touched the cube file.
  const std::string file = env_.NativeOf(GetCubeFileName(env_.Folder(), CubeId(1)));
  const auto written = std::filesystem::last_write_time(file);

  // A no-persist cube is told apart by S_FALSE, and its dirty bits stay, so the write is still due
  // once the flag is cleared.
  cube->SetNoPersist(true);
  cube->ChangeStatus(S::kCubeFileDirty | S::kInfoFileDirty, 0);
  EXPECT_EQ(cube->Persist(-3, kPartialKey, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(cube->GetStatusWord() & (S::kCubeFileDirty | S::kInfoFileDirty), S::kCubeFileDirty | S::kInfoFileDirty);
  cube->SetNoPersist(false);

  // A foreign copy of it is written only after a remapping asked for it.
  ZrCOM::ComPtr<CLYRCubeInst> foreign = env_.NewCube(CubeId(1));
  foreign->InitFromCubeInfo(CubeId(1), env_.Folder(), static_cast<ICLYRCubeInfo*>(cube.Get()));
  foreign->ChangeStatus(S::kInfoFileDirty, 0);
  // A skipped foreign cube gives S_OK, unlike the no-persist cube above. Only the remaining dirty
  // bit and the unchanged file time show that nothing was written.
  EXPECT_EQ(foreign->Persist(-3, kPartialKey, nullptr, nullptr), S_OK);
  EXPECT_EQ(foreign->GetStatusWord() & S::kInfoFileDirty, S::kInfoFileDirty);
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
  foreign->ChangeStatus(S::kPersistForeign, 0);
  EXPECT_EQ(foreign->Persist(-3, kPartialKey, nullptr, nullptr), S_OK);
  // Only the info file was due; the request stands until a cube file is written.
  EXPECT_EQ(foreign->GetStatusWord() & (S::kInfoFileDirty | S::kPersistForeign), S::kPersistForeign);
}

TEST_F(CubeFilesPersistTest, TemporaryFilesGoToTheFirstTmpFolderThatIsNoFile) {
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.NewCube(CubeId(1));
  std::u16string path;
  ASSERT_EQ(cube->MakeTempFileName(path), S_OK);
  // With a start position of 0, rfind can match only at the beginning, so a result of 0 means that
  // the path has this prefix.
  EXPECT_EQ(path.rfind(u"K:\\cubes\\tmp\\", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(env_.Native("tmp")));
  // This remove fails on a folder with content, so it also relies on MakeTempFileName making up a
  // name without creating a file. A plain file then takes the name and forces the next candidate,
  // tmp1.
  std::filesystem::remove(env_.Native("tmp"));
  env_.WriteNative(env_.Native("tmp"), "a plain file");
  ASSERT_EQ(cube->MakeTempFileName(path), S_OK);
  EXPECT_EQ(path.rfind(u"K:\\cubes\\tmp1\\", 0), 0u);
  // The folder part is 14 characters long and the file name 32, which makes 46 in all.
  EXPECT_EQ(path.size(), std::u16string(u"K:\\cubes\\tmp1\\").size() + 32);
}

TEST_F(CubeFilesPersistTest, ABackupFolderMustBeAWritableDirectory) {
  // Missing parent folders are created too, not only the last one.
  EXPECT_EQ(EnsureCubeBackupDirectory(u"K:\\cubes\\new\\deeper"), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(env_.Native("new/deeper")));
  env_.WriteNative(env_.Native("file"), "x");
  EXPECT_EQ(EnsureCubeBackupDirectory(u"K:\\cubes\\file"), S_FALSE);
  if (::geteuid() != 0) {  // the superuser may write anywhere
    std::filesystem::create_directories(env_.Native("locked"));
    ::chmod(env_.Native("locked").c_str(), 0500);
    // Mode 0500 lets the owner list and enter the folder but not write to it, so an existing
    // directory is refused for lack of write access alone. The mode is widened again afterwards so
    // that the folder can be cleaned up.
    EXPECT_EQ(EnsureCubeBackupDirectory(u"K:\\cubes\\locked"), S_FALSE);
    ::chmod(env_.Native("locked").c_str(), 0700);
  }
}

}  // namespace
