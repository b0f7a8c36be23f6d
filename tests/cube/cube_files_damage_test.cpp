// The lock protocol of the cube's files, and files that are damaged, cut
// short, empty, of another version, another cube's or sealed with another
// key: each gives its error and message key, and the cube stays unusable
// rather than half loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/runtime/manual_runtime.h"
#include "platform/serialization/stream_factory.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;
namespace S = CubeInstStatus;

// Gives the tests the paths of a cube's two files and hand-made stream content. GoogleTest builds
// a new fixture object for each test, so no test sees the environment object of another.
class CubeFilesDamageTest : public ::testing::Test {
 protected:
  std::u16string InfoPath(const GUID& id) { return GetCubeInfoFileName(env_.Folder(), id); }
  std::u16string CubePath(const GUID& id) { return GetCubeFileName(env_.Folder(), id); }

  // A block stream with the given version text and one block of that id.
  static std::string StreamBytes(std::string_view version, uint16_t blockId) {
    // The stream is well formed, so a reader can object only to its version or block id: "1.1"
    // with block 1000 tests the first, "1.0" with block 999 the second.
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr, ZrSerialization::kStreamFormat);
    stream->WriteVersion(version);
    stream->BeginBlock(blockId);
    stream->WriteInt32(1);
    stream->EndBlock();
    ZrDataType::Binary bytes = stream->TakeContent();
    // The size is passed along because the content is binary and a zero byte must not end the
    // string.
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
  }

  Environment env_{12};
};

TEST_F(CubeFilesDamageTest, AnInfoFileHeldByAReaderFailsTheWriterAndKeepsItsDirtyBit) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 1);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(1), job.Get(), -3);
  // Compared after the failed persist, to show that the refused writer has not changed a byte.
  const std::string before = env_.ReadNative(env_.NativeOf(InfoPath(CubeId(1))));
  auto reader = ZrFileSystem::CreateReadableFile(InfoPath(CubeId(1)));
  ZrFileSystem::ReadLockGuard reading(reader.Get());
  ASSERT_TRUE(reading.IsLocked());

  cube->ChangeStatus(S::kInfoFileDirty, 0);
  // Drops the keys collected during set-up, so that the list holds only what the failing persist
  // reports.
  env_.Keys().Clear();
  EXPECT_EQ(cube->Persist(-3, kPartialKey, nullptr, nullptr), CubeFileResult::kPersistFailed);
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_PERSIST_FILE_FAILED"});
  EXPECT_NE(cube->GetStatusWord() & S::kInfoFileDirty, 0u);
  EXPECT_EQ(env_.ReadNative(env_.NativeOf(InfoPath(CubeId(1)))), before);
  reading.Release();
  // No status change comes before this second call: the dirty bit kept from the failure is what
  // still marks the record for writing, and success clears it.
  EXPECT_EQ(cube->Persist(-3, kPartialKey, nullptr, nullptr), S_OK);
  EXPECT_EQ(cube->GetStatusWord() & S::kInfoFileDirty, 0u);
}

TEST_F(CubeFilesDamageTest, ACubeFileHeldByAWriterIsNotRead) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 2);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(1), job.Get(), -3);
  auto writer = ZrFileSystem::CreateWriteableFile(CubePath(CubeId(1)), ZrFileSystem::kCloseKeeps);
  ASSERT_TRUE(writer->Lock(true));
  // A refused load must give back what it took from the manager, hence a held amount of 0, and
  // must leave the same cube object able to load once the lock is gone.
  EXPECT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), CubeFileResult::kUnreadable);
  EXPECT_EQ(env_.manager.Held(), 0);
  writer->Unlock();
  EXPECT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), S_OK);
}

TEST_F(CubeFilesDamageTest, AnInfoFileReaderWaitsForTheLockUpToTheTimeOut) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 3);
  // The returned cube is dropped at once; the test needs only its files.
  env_.FiledCube(CubeId(1), job.Get(), -3);
  auto writer = ZrFileSystem::CreateWriteableFile(InfoPath(CubeId(1)), ZrFileSystem::kCloseKeeps);
  ASSERT_TRUE(writer->Lock(true));

  // Installed after the files are made, so that the recorded sleeps belong to the load alone.
  ZrRuntime::ManualRuntime runtime;
  ZrRuntime::ScopedRuntime installed(runtime);
  ZrCOM::ComPtr<CLYRCubeInst> fresh = env_.NewCube(CubeId(1));
  env_.Keys().Clear();
  EXPECT_EQ(fresh->LoadCubeInfo(env_.Folder()), CubeFileResult::kUnreadable);
  // The waits are at most 5000 ms each and the last is cut to what is left: 5000 + 5000 + 2000 =
  // 12000 ms, in line with the 12 given to the environment.
  EXPECT_EQ(runtime.GetSleeps(), (std::vector<uint32_t>{5000, 5000, 2000}));
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_CUBE_FILE"});
  // A cube whose info was never read refuses hits instead of counting them.
  EXPECT_EQ(fresh->RecordHit(), KPL_CUBE_OFFLINE);
}

// Each row files a good cube, damages its info file or swaps the key, and reads the file through a
// new object. The same cut of 5 bytes gives different errors by key type: kUnreadable with a
// message key for -3, a failed authentication without one for 2.
TEST_F(CubeFilesDamageTest, DamagedInfoFilesGiveTheirErrorsAndLeaveTheCubeUnusable) {
  using Damage = std::function<void(Environment&, const std::string&)>;
  struct Row {
    const char* name;
    LONG keyType;
    Damage damage;
    HRESULT result;
    // Message keys expected from the load; empty where the error comes back without one.
    std::vector<std::string> keys;
  } rows[] = {
      {"empty", -3, [](Environment&, const std::string& p) { std::filesystem::resize_file(p, 0); }, E_UNEXPECTED, {}},
      {"cut short", -3,
       [](Environment&, const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 5); },
       CubeFileResult::kUnreadable, {"KPL_CUBEFILE_READ"}},
      {"flipped byte", -3,
       [](Environment& e, const std::string& p) {
         std::string bytes = e.ReadNative(p);
         // Exclusive-or with a nonzero mask always changes the byte, so the content differs while
         // the length stays the same.
         bytes[bytes.size() / 2] ^= 0x40;
         e.WriteNative(p, bytes);
       },
       CubeFileResult::kUnreadable, {"KPL_CUBEFILE_READ"}},
      {"version 1.1", -3, [](Environment& e, const std::string& p) { e.WriteNative(p, StreamBytes("1.1", 1000)); },
       CubeFileResult::kWrongVersion, {"KPL_WRONG_VERSION"}},
      {"another block", -3, [](Environment& e, const std::string& p) { e.WriteNative(p, StreamBytes("1.0", 999)); },
       CubeFileResult::kDamaged, {}},
      {"another cube's record", -3,
       [](Environment& e, const std::string& p) {
         // The copy is a complete file of another cube, so the load has to notice that the record
         // inside does not belong to the id it was asked for.
         std::filesystem::copy_file(e.NativeOf(GetCubeInfoFileName(e.Folder(), CubeId(9))), p,
                                    std::filesystem::copy_options::overwrite_existing);
       },
       CubeFileResult::kDamaged, {}},
      {"cut short, whole-stream", 2,
       [](Environment&, const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 5); },
       ZrCOMShared::kEncryptionAuthenticationFailed, {}},
      {"another key", 2,
       [](Environment& e, const std::string&) { e.InstallKeyManager(e.WriteKeyFile("other.bin", 'o')); },
       ZrCOMShared::kEncryptionAuthenticationFailed, {}},
  };
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 4);
  // Source for the row that copies another cube's file. Its id stays free because the eight rows
  // use 1 to 8.
  env_.FiledCube(CubeId(9), job.Get(), -3);
  uint32_t n = 0;
  for (const Row& row : rows) {
    const GUID id = CubeId(++n);
    // Each row installs the same key again before filing its cube, so a row that swaps the key
    // cannot affect a later one.
    env_.InstallKeyManager(env_.WriteKeyFile("key.bin", 'k'));
    env_.FiledCube(id, job.Get(), row.keyType);
    row.damage(env_, env_.NativeOf(InfoPath(id)));
    ZrCOM::ComPtr<CLYRCubeInst> fresh = env_.NewCube(id);
    env_.Keys().Clear();
    EXPECT_EQ(fresh->LoadCubeInfo(env_.Folder()), row.result) << row.name;
    EXPECT_EQ(env_.Keys().Keys(), row.keys) << row.name;
    // After a failure the record must look like that of a new cube: its own id, no status bits and
    // no name. The id matters most in the row where the file carries that of cube 9.
    const ZrCOMShared::CubeInfoRecord r = fresh->GetRecord();
    EXPECT_EQ(r.status, 0u) << row.name;
    EXPECT_EQ(r.cubeInstanceId, id) << row.name;
    EXPECT_TRUE(r.name.empty()) << row.name;
    EXPECT_EQ(fresh->RecordHit(), KPL_CUBE_OFFLINE) << row.name;
  }
}

TEST_F(CubeFilesDamageTest, ACubeFileSealedWithAnotherKeyIsNotLoaded) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 5);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(1), job.Get(), 2);
  // The cube file was written under the environment's earlier key manager, so replacing it here
  // makes the load fail at authentication.
  env_.InstallKeyManager(env_.WriteKeyFile("other.bin", 'o'));
  EXPECT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false),
            ZrCOMShared::kEncryptionAuthenticationFailed);
  // The loading bit must go as well as the loaded one, or the cube would look as if a load were
  // still running.
  EXPECT_EQ(cube->GetStatusWord() & (S::kLoaded | S::kLoading), 0u);
  EXPECT_EQ(cube->GetLoadedReportInstanceRaw(), nullptr);
  EXPECT_EQ(env_.manager.Held(), 0);
  // The failed load must not leave extra files behind either.
  EXPECT_TRUE(env_.StrayFiles().empty());
}

}  // namespace
