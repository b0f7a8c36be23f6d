// Export, import and header dumps of one cube: what lands in the target
// folder, in which form, with which errors; that the cube's own files are
// never touched; and what an imported cube carries over from its info file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/base/computer_name.h"
#include "platform/encryption/key_manager.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;
using ZrCOMShared::CubeInfoRecord;
namespace S = CubeInstStatus;

// Gives every test two empty folders below the cube folder: "export" receives the exported pairs,
// "other" is the destination of imports. Paths are built in the module's form with backslashes and
// turned into native ones by NativeOf when the test looks at the disk itself.
class CubeExportImportTest : public ::testing::Test {
 protected:
  CubeExportImportTest() {
    std::filesystem::create_directories(env_.Native("export"));
    std::filesystem::create_directories(env_.Native("other"));
  }
  std::u16string Target() const { return env_.Folder() + u"\\export"; }
  std::string Exported(const std::u16string& modulePath) const { return env_.ReadNative(env_.NativeOf(modulePath)); }
  bool Exists(const std::u16string& modulePath) const { return std::filesystem::exists(env_.NativeOf(modulePath)); }
  // Judges by the file's content, so it works for cube files and info files alike.
  bool Encrypted(const std::u16string& modulePath) const {
    const std::string bytes = Exported(modulePath);
    return KeyManager::IsAESEncrypted(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // A fresh cube imported from the export folder into the folder "other".
  ZrCOM::ComPtr<CLYRCubeInst> ImportInto(const GUID& id, BSTR owner = nullptr, const GUID* ownerId = nullptr) {
    // Starts without an id; the import takes it from the info file.
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.NewCube(GUID_NULL);
    // Passes no variable for a staged path, so the cube file goes straight to its final name,
    // where a later Load finds it.
    EXPECT_EQ(cube->Import(GetCubeInfoFileName(Target(), id), env_.Folder() + u"\\other", nullptr, nullptr, {},
                           env_.ObjectSource(), GetCubeFileName(Target(), id), owner, ownerId, nullptr, nullptr),
              S_OK);
    return cube;
  }

  Environment env_{12};
};

// Export has two sources: a loaded cube is written anew from memory, while a cube that is only on
// disk has its file copied. The info file comes out plain in both cases.
TEST_F(CubeExportImportTest, ALoadedCubeExportsPlainAndAFiledOneCopiesItsFileUnchanged) {
  // Loaded: written plain from memory although the project encrypts.
  auto job = env_.Job(300, 1);
  ZrCOM::ComPtr<CLYRCubeInst> loaded = env_.LoadedCube(CubeId(1), job.Get(), 2);
  ASSERT_EQ(loaded->Export(Target(), nullptr, 0), S_OK);
  EXPECT_FALSE(Encrypted(GetCubeFileName(Target(), CubeId(1))));
  EXPECT_FALSE(Encrypted(GetCubeInfoFileName(Target(), CubeId(1))));

  // On disk only: the encrypted cube file is copied as it is.
  ZrCOM::ComPtr<CLYRCubeInst> filed = env_.FiledCube(CubeId(2), job.Get(), 2);
  ASSERT_EQ(filed->Export(Target(), nullptr, 0), S_OK);
  // Equal byte for byte, so the copy is still encrypted and was neither decoded nor written again.
  EXPECT_EQ(Exported(GetCubeFileName(Target(), CubeId(2))), Exported(GetCubeFileName(env_.Folder(), CubeId(2))));
  EXPECT_FALSE(Encrypted(GetCubeInfoFileName(Target(), CubeId(2))));

  // Both come back in through an import, with their data.
  for (const GUID& id : {CubeId(1), CubeId(2)}) {
    ZrCOM::ComPtr<CLYRCubeInst> back = ImportInto(id);
    EXPECT_EQ(back->GetField(&CubeInfoRecord::cubeInstanceId), id);
    ASSERT_EQ(back->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), S_OK);
    // Both cubes were made from the same job, so one table is the expected content of either.
    EXPECT_EQ(*Environment::LoadedTable(*back.Get()), *job->Table());
  }
  // Temporary files used on the way must be gone after success too.
  EXPECT_TRUE(env_.StrayFiles().empty());
}

TEST_F(CubeExportImportTest, ExportFailuresLeaveNoTargetFiles) {
  struct Row {
    const char* name;
    // Damages the finished cube just before the export. ChangeStatus takes the bits to set first
    // and the bits to clear second. The last row clears kFilesWritten while the files still exist,
    // so the export must go by the status and not by the disk.
    std::function<void(CLYRCubeInst&)> prepare;
    HRESULT result;
    std::vector<std::string> keys;
  } rows[] = {
      {"being published", [](CLYRCubeInst& c) { c.ChangeStatus(S::kBeingPublished, 0); }, KPL_CUBE_EXECUTING, {}},
      {"own cube file empty",
       [&](CLYRCubeInst& c) { std::filesystem::resize_file(env_.NativeOf(c.GetField(&CubeInfoRecord::cubeFilePath)), 0); },
       CubeFileResult::kUnreadable,
       {"KPL_CUBE_FILE_EMPTY"}},
      {"own cube file deleted outside",
       [&](CLYRCubeInst& c) { std::filesystem::remove(env_.NativeOf(c.GetField(&CubeInfoRecord::cubeFilePath))); },
       KPL_PERSIST_CUBE_FAILED,
       {"KPL_PERSIST_CUBE_FAILED"}},
      {"files not on disk", [](CLYRCubeInst& c) { c.ChangeStatus(0, S::kFilesWritten); }, E_UNEXPECTED, {}},
  };
  uint32_t n = 0;
  for (const Row& row : rows) {
    // A new id per row gives new target names, so a file left by one row can't disturb the checks
    // of the next.
    const GUID id = CubeId(++n);
    auto job = env_.Job(50, n);
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(id, job.Get(), -3);
    row.prepare(*cube.Get());
    // Cleared after the preparation, so that only messages raised by the export are compared.
    env_.Keys().Clear();
    EXPECT_EQ(cube->Export(Target(), nullptr, 0), row.result) << row.name;
    EXPECT_EQ(env_.Keys().Keys(), row.keys) << row.name;
    EXPECT_FALSE(Exists(GetCubeFileName(Target(), id))) << row.name;
    EXPECT_FALSE(Exists(GetCubeInfoFileName(Target(), id))) << row.name;
  }
}

// The cube file is exported before the info file, so a failure at the info file must take the cube
// file back. Half a pair would look like an export that can be imported.
TEST_F(CubeExportImportTest, ALockedTargetInfoFileFailsTheExportAndRemovesTheExportedCubeFile) {
  auto job = env_.Job(50, 1);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(1), job.Get(), -3);
  // Known content, so that the last check can tell whether the locked file was changed.
  env_.WriteNative(env_.NativeOf(GetCubeInfoFileName(Target(), CubeId(1))), "held");
  auto writer = ZrFileSystem::CreateWriteableFile(GetCubeInfoFileName(Target(), CubeId(1)), ZrFileSystem::kCloseKeeps);
  // Asserted because without the lock the export would succeed and the checks below would mean
  // nothing.
  ASSERT_TRUE(writer->Lock(true));
  env_.Keys().Clear();
  EXPECT_EQ(cube->Export(Target(), nullptr, 0), CubeFileResult::kPersistFailed);
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_CUBE_EXPORT_LOCK"});
  EXPECT_FALSE(Exists(GetCubeFileName(Target(), CubeId(1))));
  EXPECT_EQ(Exported(GetCubeInfoFileName(Target(), CubeId(1))), "held");
}

// Differs from the test before in that both targets exist already. Removing the new cube file
// isn't enough then: the earlier one has to be there again.
TEST_F(CubeExportImportTest, AFailedExportLeavesAnEarlierExportedPairAsItWas) {
  auto job = env_.Job(50, 1);
  // Once copying the filed cube's file, once writing the loaded cube's data.
  for (const bool loaded : {false, true}) {
    const GUID id = CubeId(loaded ? 2 : 1);
    // The copying path and the writing path replace the target in separate ways, so each gets its
    // own run and its own id.
    ZrCOM::ComPtr<CLYRCubeInst> cube = loaded ? env_.LoadedCube(id, job.Get(), -3) : env_.FiledCube(id, job.Get(), -3);
    env_.WriteNative(env_.NativeOf(GetCubeFileName(Target(), id)), "earlier cube");
    env_.WriteNative(env_.NativeOf(GetCubeInfoFileName(Target(), id)), "earlier info");
    // The writer, and its lock with it, lasts until the end of this pass of the loop.
    auto writer = ZrFileSystem::CreateWriteableFile(GetCubeInfoFileName(Target(), id), ZrFileSystem::kCloseKeeps);
    ASSERT_TRUE(writer->Lock(true));
    EXPECT_EQ(cube->Export(Target(), nullptr, 0), CubeFileResult::kPersistFailed);
    // The info file fails only after the cube file's turn, so this shows that the earlier cube
    // file survived a failure that came later.
    EXPECT_EQ(Exported(GetCubeFileName(Target(), id)), "earlier cube");
    EXPECT_EQ(Exported(GetCubeInfoFileName(Target(), id)), "earlier info");
    // Neither a half-finished new file nor a set-aside old one may stay behind.
    EXPECT_TRUE(env_.StrayFiles().empty());
  }
}

TEST_F(CubeExportImportTest, NeitherExportNorHeaderDumpWritesOverTheCubesOwnFiles) {
  auto job = env_.Job(80, 1);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.LoadedCube(CubeId(1), job.Get(), 2);
  // Read before the attempts, so that any write to the cube's own files shows as a difference.
  const std::string cubeBytes = Exported(GetCubeFileName(env_.Folder(), CubeId(1)));
  const std::string infoBytes = Exported(GetCubeInfoFileName(env_.Folder(), CubeId(1)));
  // The cube folder spelt three ways.
  for (const std::u16string& folder : {env_.Folder(), env_.Folder() + u"\\export\\..", env_.Folder() + u"/./"}) {
    // All three spellings lead to the same folder. Comparing the path strings would catch the
    // first only; the export would then overwrite the very files it reads from.
    EXPECT_EQ(cube->Export(folder, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(cube->DumpCubeHeaderOnly(folder), E_INVALIDARG);
  }
  EXPECT_EQ(Exported(GetCubeFileName(env_.Folder(), CubeId(1))), cubeBytes);
  EXPECT_EQ(Exported(GetCubeInfoFileName(env_.Folder(), CubeId(1))), infoBytes);

  // Into another folder: a plain header-only cube file and the info file copied.
  ASSERT_EQ(cube->DumpCubeHeaderOnly(Target()), S_OK);
  EXPECT_FALSE(Encrypted(GetCubeFileName(Target(), CubeId(1))));
  // Smaller than the cube's own file because the data after the header is left out.
  EXPECT_LT(Exported(GetCubeFileName(Target(), CubeId(1))).size(), cubeBytes.size());
  EXPECT_EQ(Exported(GetCubeInfoFileName(Target(), CubeId(1))), infoBytes);
}

TEST_F(CubeExportImportTest, AnImportTakesTheFilesRecordAsAFreshLocalCube) {
  auto job = env_.Job(60, 1);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(1), job.Get(), -3);
  // Sets marks that describe the cube's state on its present server. They get into the exported
  // record, and the import has to drop them.
  cube->ChangeStatus(S::kForeign | S::kPersistForeign | S::kUnloadingOrPersisting | S::kCubeFileDirty, 0);
  // Taken before the export, as the reference for the owner that rows without a replacement must
  // keep.
  const CubeInfoRecord exported = cube->GetRecord();
  ASSERT_EQ(cube->Export(Target(), nullptr, 0), S_OK);

  // Owner kept unless both name and id are given.
  const GUID otherOwner = ZrCOM::MakeGuid("11111111-2222-4333-8444-555555555555");
  ZrCOM::Bstr ownerName(u"new owner");
  struct Row {
    BSTR name;
    const GUID* id;
    // True only for the last row: the first gives no name, and the second gives a null GUID, which
    // counts as no id.
    bool replaced;
  } rows[] = {{nullptr, &otherOwner, false}, {ownerName.Get(), &GUID_NULL, false}, {ownerName.Get(), &otherOwner, true}};
  for (const Row& row : rows) {
    ZrCOM::ComPtr<CLYRCubeInst> back = ImportInto(CubeId(1), row.name, row.id);
    const CubeInfoRecord r = back->GetRecord();
    EXPECT_EQ(r.ownerId, row.replaced ? otherOwner : exported.ownerId);
    EXPECT_EQ(r.ownerName.ToU16String(), row.replaced ? u"new owner" : exported.ownerName.ToU16String());
    // The path is built from the import folder and the id, not taken over from the exported
    // record.
    EXPECT_EQ(r.cubeFilePath, GetCubeFileName(env_.Folder() + u"\\other", CubeId(1)));
    // The imported cube belongs to the machine that runs the import, whatever the record says.
    EXPECT_EQ(r.serverName, ZrBase::GetComputerName());
    // Of all the masked bits just one may be set: the record has changed and its info file still
    // has to be written.
    EXPECT_EQ(r.status & (S::kForeign | S::kPersistForeign | S::kTransientMask),
              static_cast<uint32_t>(S::kInfoFileDirty));
    // The definition may have changed since the export, so the import marks the cube for a check.
    EXPECT_NE(r.status & S::kCheckDefinitionVersion, 0u);
    EXPECT_FALSE(back->IsForeign());
  }
}

// Four imports fail in turn: a new definition without a name, two damaged info files and a record
// without an id. None may leave a file in the destination folder.
TEST_F(CubeExportImportTest, BadImportsFailCleanlyAndStageNothing) {
  auto job = env_.Job(60, 1);
  ASSERT_EQ(env_.FiledCube(CubeId(1), job.Get(), -3)->Export(Target(), nullptr, 0), S_OK);
  const std::u16string info = GetCubeInfoFileName(Target(), CubeId(1));
  const std::u16string source = GetCubeFileName(Target(), CubeId(1));
  const GUID newDefinition = ZrCOM::MakeGuid("22222222-3333-4444-8555-666666666666");

  // A new definition without a name.
  std::u16string staged = u"x";
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.NewCube(GUID_NULL);
  // The new definition has ids but an empty name, and the call is refused as a bad argument.
  EXPECT_EQ(cube->Import(info, env_.Folder() + u"\\other", &newDefinition, &newDefinition, {}, env_.ObjectSource(),
                         source, nullptr, nullptr, nullptr, nullptr, &staged),
            E_INVALIDARG);
  // Was "x" before the call: a failed import clears the staged path, so the caller never sees a
  // stale one.
  EXPECT_TRUE(staged.empty());

  // Damaged info files: cut inside the record, and a record with a null id.
  const std::string whole = Exported(info);
  struct Row {
    const char* name;
    // Replaces the whole info file. A file cut 9 bytes short is reported with a message key, an
    // empty one returns E_UNEXPECTED without a message.
    std::string bytes;
    HRESULT result;
    std::vector<std::string> keys;
  } rows[] = {{"cut short", whole.substr(0, whole.size() - 9), CubeFileResult::kUnreadable, {"KPL_CUBEFILE_READ"}},
              {"empty", std::string(), E_UNEXPECTED, {}}};
  for (const Row& row : rows) {
    env_.WriteNative(env_.NativeOf(info), row.bytes);
    env_.Keys().Clear();
    // A new cube for each row, so that nothing read by a failed import carries over.
    ZrCOM::ComPtr<CLYRCubeInst> fresh = env_.NewCube(GUID_NULL);
    EXPECT_EQ(fresh->Import(info, env_.Folder() + u"\\other", nullptr, nullptr, {}, env_.ObjectSource(), source,
                            nullptr, nullptr, nullptr, nullptr, &staged),
              row.result)
        << row.name;
    EXPECT_EQ(env_.Keys().Keys(), row.keys) << row.name;
  }
  // A record without a cube id.
  ZrCOM::ComPtr<CLYRCubeInst> unnamed = env_.FiledCube(CubeId(2), job.Get(), -3);
  // The export names its files after the id, so this pair is found under the null GUID below. Cube
  // 1 can't be used any more, as its info file was overwritten by the rows above.
  unnamed->SetID(GUID_NULL);
  ASSERT_EQ(unnamed->Export(Target(), nullptr, 0), S_OK);
  env_.Keys().Clear();
  ZrCOM::ComPtr<CLYRCubeInst> fresh = env_.NewCube(GUID_NULL);
  EXPECT_EQ(fresh->Import(GetCubeInfoFileName(Target(), GUID_NULL), env_.Folder() + u"\\other", nullptr, nullptr, {},
                          env_.ObjectSource(), GetCubeFileName(Target(), GUID_NULL), nullptr, nullptr, nullptr,
                          nullptr, &staged),
            CubeFileResult::kUnreadable);
  // A record that reads well but has no id is reported like a damaged file.
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_CUBEFILE_READ"});
  // Checked once at the end, for all four failures together.
  EXPECT_TRUE(std::filesystem::is_empty(env_.Native("other")));
}

// Importing into the folder of a live cube with the same id would hit that cube's file. When the
// caller passes a variable for the staged path, the data is put under another name, which is
// returned there.
TEST_F(CubeExportImportTest, AStagedImportLeavesTheCubesOwnFileAlone) {
  auto job = env_.Job(60, 1);
  ZrCOM::ComPtr<CLYRCubeInst> live = env_.FiledCube(CubeId(1), job.Get(), -3);
  ASSERT_EQ(live->Export(Target(), nullptr, 0), S_OK);
  const std::string liveBytes = Exported(GetCubeFileName(env_.Folder(), CubeId(1)));
  // Different content from the live file, so the checks can tell which bytes ended up where.
  env_.WriteNative(env_.NativeOf(GetCubeFileName(Target(), CubeId(1))), "exported data");

  std::u16string staged;
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.NewCube(GUID_NULL);
  ASSERT_EQ(cube->Import(GetCubeInfoFileName(Target(), CubeId(1)), env_.Folder(), nullptr, nullptr, {},
                         env_.ObjectSource(), GetCubeFileName(Target(), CubeId(1)), nullptr, nullptr, nullptr, nullptr,
                         &staged),
            S_OK);
  EXPECT_EQ(Exported(GetCubeFileName(env_.Folder(), CubeId(1))), liveBytes);
  EXPECT_EQ(Exported(staged), "exported data");
  // The record already names the final path, although the data still lies in the staged file at
  // this point.
  EXPECT_EQ(cube->GetField(&CubeInfoRecord::cubeFilePath), GetCubeFileName(env_.Folder(), CubeId(1)));
}

}  // namespace
