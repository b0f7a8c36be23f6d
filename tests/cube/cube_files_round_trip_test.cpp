// Persisting and loading a cube through its two files, with each key type
// and across a change of key type.
#include <gtest/gtest.h>

#include "platform/encryption/key_manager.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;
namespace S = CubeInstStatus;

class CubeFilesRoundTripTest : public ::testing::Test {
 protected:
  std::string CubeFile(const GUID& id) { return env_.NativeOf(GetCubeFileName(env_.Folder(), id)); }
  std::string InfoFile(const GUID& id) { return env_.NativeOf(GetCubeInfoFileName(env_.Folder(), id)); }
  // Judges the bytes on disk and not the status bits, so a test can notice when the two disagree.
  bool Encrypted(const std::string& nativePath) {
    const std::string bytes = env_.ReadNative(nativePath);
    return KeyManager::IsAESEncrypted(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // A fresh instance reads the cube's files back: its info, then its data.
  ZrCOM::ComPtr<CLYRCubeInst> ReadBack(const GUID& id) {
    // The checks here are EXPECTs because a gtest ASSERT cannot be used in a function that returns
    // a value. After a failed load the caller still gets the cube, and its own comparisons fail as
    // well.
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.NewCube(id);
    EXPECT_EQ(cube->LoadCubeInfo(env_.Folder()), S_OK);
    EXPECT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), S_OK);
    return cube;
  }

  Environment env_;
};

TEST_F(CubeFilesRoundTripTest, EveryKeyTypeGivesBackTheDataAndTheRecord) {
  // The second column says whether the file as a whole is recognised as AES, not whether anything
  // in it is encrypted. Key type 1 has false here although its files count as partly encrypted in
  // the next test.
  struct Row {
    LONG keyType;
    bool encrypted;
  } rows[] = {{-3, false}, {-2, false}, {1, false}, {2, true}};
  // The counter gives each row its own cube id, 1 to 4, so no row reads files that another one
  // wrote.
  uint32_t n = 0;
  for (const Row& row : rows) {
    const GUID id = CubeId(++n);
    ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(3000, n);
    ZrCOM::ComPtr<CLYRCubeInst> written = env_.FiledCube(id, job.Get(), row.keyType);
    const ZrCOMShared::CubeInfoRecord before = written->GetRecord();
    EXPECT_EQ(before.status & S::kKeyTypeMask, S::KeyTypeBits(row.keyType)) << row.keyType;
    EXPECT_EQ(Encrypted(CubeFile(id)), row.encrypted) << row.keyType;
    EXPECT_EQ(Encrypted(InfoFile(id)), row.encrypted) << row.keyType;

    ZrCOM::ComPtr<CLYRCubeInst> read = ReadBack(id);
    const ZrCOMShared::CubeInfoRecord after = read->GetRecord();
    // The whole status word must survive the trip. kLoaded is added to the expected value because
    // the reader has just loaded its data, whether or not the writer still holds them.
    EXPECT_EQ(after.status, before.status | S::kLoaded) << row.keyType;
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.persistedSizeKB, before.persistedSizeKB);
    EXPECT_EQ(after.definitionId, kDefinitionId);
    EXPECT_EQ(after.creationTime, before.creationTime);
    EXPECT_EQ(*Environment::LoadedTable(*read.Get()), *job->Table()) << row.keyType;
  }
  EXPECT_TRUE(env_.StrayFiles().empty());
}

TEST_F(CubeFilesRoundTripTest, PartlyEncryptedFilesReadWithoutTheKeyManager) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(500, 3);
  env_.FiledCube(CubeId(1), job.Get(), 1);
  // The manager is removed only after the files are written, so it is the two loads in ReadBack
  // that run without it.
  ModuleGlobalsHolder::Get()->SetKeyManager(nullptr);
  ZrCOM::ComPtr<CLYRCubeInst> read = ReadBack(CubeId(1));
  EXPECT_EQ(*Environment::LoadedTable(*read.Get()), *job->Table());
}

TEST_F(CubeFilesRoundTripTest, AChangedKeyTypeRewritesALoadedCubeAndWaitsForAnUnloadedOne) {
  // Loaded: both files are written at once with the new key type.
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(800, 9);
  ZrCOM::ComPtr<CLYRCubeInst> loaded = env_.LoadedCube(CubeId(1), job.Get(), 1);
  // The test sets no dirty bit here: asking for key type 2 while the status says 1 is enough to
  // make both files due.
  ASSERT_EQ(loaded->Persist(2, kPartialKey, nullptr, nullptr), S_OK);
  EXPECT_EQ(loaded->GetStatusWord() & S::kKeyTypeMask, S::KeyTypeBits(2));
  EXPECT_TRUE(Encrypted(CubeFile(CubeId(1))));
  EXPECT_TRUE(Encrypted(InfoFile(CubeId(1))));
  // The temporary pointer from ReadBack lives until the end of the full expression, so the table
  // is still there while it is compared.
  EXPECT_EQ(*Environment::LoadedTable(*ReadBack(CubeId(1)).Get()), *job->Table());

  // Unloaded: nothing is written now, and the change stays pending in the
  // dirty bits until the data are in memory again.
  ZrCOM::ComPtr<CLYRCubeInst> filed = env_.FiledCube(CubeId(2), job.Get(), 1);
  const std::string cubeBytes = env_.ReadNative(CubeFile(CubeId(2)));
  const std::string infoBytes = env_.ReadNative(InfoFile(CubeId(2)));
  // S_OK does not mean that the files have the new key type. A caller can tell only from the dirty
  // bits, checked below.
  ASSERT_EQ(filed->Persist(-3, kPartialKey, nullptr, nullptr), S_OK);
  EXPECT_EQ(env_.ReadNative(CubeFile(CubeId(2))), cubeBytes);
  EXPECT_EQ(env_.ReadNative(InfoFile(CubeId(2))), infoBytes);
  // The key type bits go on describing the files on disk, so they stay at 1 and do not take the
  // requested -3.
  EXPECT_EQ(filed->GetStatusWord() & (S::kInfoFileDirty | S::kCubeFileDirty | S::kKeyTypeMask),
            S::kInfoFileDirty | S::kCubeFileDirty | S::KeyTypeBits(1));
  ASSERT_EQ(filed->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), S_OK);
  LONG freed = 0;
  // The pending change does not record the wanted key type, so Unload is given -3 again. It has to
  // write the files while the data are still in memory.
  ASSERT_EQ(filed->Unload(&freed, -3, kPartialKey), S_OK);
  // Key type -3 has no bits of its own, so a single zero covers clean files and the new key type.
  EXPECT_EQ(filed->GetStatusWord() & (S::kInfoFileDirty | S::kCubeFileDirty | S::kKeyTypeMask), 0u);
  EXPECT_NE(env_.ReadNative(CubeFile(CubeId(2))), cubeBytes);
  ZrCOM::ComPtr<CLYRCubeInst> read = ReadBack(CubeId(2));
  EXPECT_EQ(read->GetStatusWord() & S::kKeyTypeMask, 0u);
  EXPECT_EQ(*Environment::LoadedTable(*read.Get()), *job->Table());
}

TEST_F(CubeFilesRoundTripTest, APlainFileUnderWholeStreamBitsLoadsAndDropsTheBits) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(200, 4);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(1), job.Get(), -3);
  // Makes the status claim key type 2 over files written with -3. Adding bits is enough, since -3
  // left none set.
  cube->ChangeStatus(S::KeyTypeBits(2), 0);
  ASSERT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), S_OK);
  EXPECT_EQ(cube->GetStatusWord() & S::kKeyTypeMask, 0u);
  // The next persist sees a changed key type and writes both files.
  ASSERT_EQ(cube->Persist(2, kPartialKey, nullptr, nullptr), S_OK);
  EXPECT_TRUE(Encrypted(CubeFile(CubeId(1))));
}

TEST_F(CubeFilesRoundTripTest, WholeStreamEncryptionWithoutAKeyManagerWritesNothingAndKeepsTheDirtyBits) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 5);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.LoadedCube(CubeId(1), job.Get(), -3);
  const std::string cubeBytes = env_.ReadNative(CubeFile(CubeId(1)));
  // The cube was filed with the manager in place. Removing it now makes the Persist below the
  // first step to miss it.
  ModuleGlobalsHolder::Get()->SetKeyManager(nullptr);
  cube->ChangeStatus(S::kCubeFileDirty | S::kInfoFileDirty, 0);
  EXPECT_EQ(cube->Persist(2, kPartialKey, nullptr, nullptr), E_POINTER);
  // With the bits kept, a later Persist that finds a key manager still knows that both files are
  // due.
  EXPECT_EQ(cube->GetStatusWord() & (S::kCubeFileDirty | S::kInfoFileDirty), S::kCubeFileDirty | S::kInfoFileDirty);
  EXPECT_EQ(env_.ReadNative(CubeFile(CubeId(1))), cubeBytes);
  EXPECT_TRUE(env_.StrayFiles().empty());
}

}  // namespace
