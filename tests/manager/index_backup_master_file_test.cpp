// The master index files: what the writer writes comes back in every
// encryption mode, and an empty, truncated, foreign or hostile file gives its
// status code and log text without reaching the manager.
#include <gtest/gtest.h>

#include "CubeServer/include/status_codes.h"
#include "tests/support/index_backup_fixture.h"

namespace {

using namespace IndexBackupTest;

// A look-up of a file that is not there gives kNotOpened. kWrongVersion also covers a block with
// an unexpected number, and kDamaged covers bytes that cannot be read as the expected items. An
// empty file gives none of the three but E_UNEXPECTED.
constexpr HRESULT kNotOpened = MakeHResult(0x800645DEu);
constexpr HRESULT kWrongVersion = MakeHResult(0x800645DFu);
constexpr HRESULT kDamaged = MakeHResult(0x800645E1u);

class MasterIndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = MakeBackupManager(); }
  // Reaches only the manager held at the end, so a test that replaces manager_ or prepares a
  // second one clears the flag itself.
  void TearDown() override { manager_->initialised_ = false; }

  std::u16string Path(const char16_t* name) const { return folder_.Module() + u"\\" + name; }
  // `pool` alone decides how the file is read, whatever its name; `count` is written only when the
  // load succeeds.
  HRESULT Load(const char16_t* name, bool pool, uint32_t* count) { return manager_->LoadIndex0(Path(name), count, pool); }

  ProjectFolder folder_;
  ZrCOM::ComPtr<BackupManager> manager_;
  TraceLog log_;
};

TEST_F(MasterIndexFileTest, WrittenFilesComeBackInEveryMode) {
  const std::vector<GUID> ids = {manager_tables_test::KeyInBucket(1, 1), manager_tables_test::KeyInBucket(2, 2)};
  const manager_tables_test::KeyManagerPtr keys = folder_.Tables().MakeKeyManager();
  for (const int32_t mode : {-3, 1, 2}) {
    SCOPED_TRACE(mode);
    manager_ = MakeBackupManager();
    manager_->PrepareAsInit(folder_.Module(), mode, mode == 2 ? keys.Get() : nullptr);
    ASSERT_EQ(manager_->BackupIndex0(16, Path(u"CubePool0.idx"), &ids), S_OK);
    // The largest bucket count the loader takes: 1048576 comes back here, while 1048577 is refused
    // as damaged in the bad-file rows.
    ASSERT_EQ(manager_->BackupIndex0(1u << 20, Path(u"CubeLKUP0.idx"), nullptr), S_OK);
    EXPECT_FALSE(folder_.Exists("CubePool0.idx.tmp"));
    // Mode 2 encrypts the whole stream, so not even the version text at its start may show in the
    // bytes.
    if (mode == 2) {
      EXPECT_EQ(folder_.Read("CubePool0.idx").find("1.0"), std::string::npos);
    }

    uint32_t count = 0;
    EXPECT_EQ(Load(u"CubePool0.idx", true, &count), S_OK);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(manager_->loadAtStartIds_.size(), 2u);
    EXPECT_TRUE(manager_->loadAtStartIds_.count(ids[1]));
    EXPECT_EQ(Load(u"CubeLKUP0.idx", false, &count), S_OK);
    EXPECT_EQ(count, 1u << 20);
    // The next pass replaces this manager, which TearDown then no longer reaches.
    manager_->initialised_ = false;
  }
}

TEST_F(MasterIndexFileTest, WholeStreamFilesNeedTheKeyManager) {
  const manager_tables_test::KeyManagerPtr keys = folder_.Tables().MakeKeyManager();
  manager_->PrepareAsInit(folder_.Module(), 2, keys.Get());
  ASSERT_EQ(manager_->BackupIndex0(8, Path(u"CubePool0.idx"), nullptr), S_OK);
  // Not prepared yet, so it has no key manager to read the mode 2 file with.
  auto withoutKeys = MakeBackupManager();
  uint32_t count = 0;
  EXPECT_TRUE(FAILED(withoutKeys->LoadIndex0(Path(u"CubePool0.idx"), &count, true)));
  EXPECT_EQ(count, 0u);
  // Without a key manager nothing is written in mode 2.
  withoutKeys->PrepareAsInit(folder_.Module(), 2, nullptr);
  EXPECT_TRUE(FAILED(withoutKeys->BackupIndex0(8, Path(u"CubeLKUP0.idx"), nullptr)));
  EXPECT_FALSE(folder_.Exists("CubeLKUP0.idx"));
  withoutKeys->initialised_ = false;
}

TEST_F(MasterIndexFileTest, BadFilesGiveTheirCodesAndLeaveTheManagerAlone) {
  const std::vector<GUID> ids = {manager_tables_test::KeyInBucket(3, 3)};
  const std::string good = MasterBytes(8, &ids);
  // Builds a master item by item. The good layout is the version text, the bucket count as UInt32,
  // then block 3000 with the number of ids and the ids.
  auto streamWith = [](auto write) {
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(std::shared_ptr<ZrBase::MemoryContract>());
    write(*stream);
    return Bytes(*stream);
  };
  // Ends without a block, yet must give kWrongVersion and not kDamaged: the version is judged
  // before the rest is read.
  const std::string wrongVersion = streamWith([](auto& s) {
    s.WriteString("2.0");
    s.WriteUInt32(8);
  });
  const std::string wrongBlock = streamWith([](auto& s) {
    s.WriteString("1.0");
    s.WriteUInt32(8);
    s.BeginBlock(3001);
    s.WriteUInt32(0);
    s.EndBlock();
  });
  // Announces 4294967295 ids with none behind them, so the count must not be trusted before the
  // data is there.
  const std::string hugeCount = streamWith([](auto& s) {
    s.WriteString("1.0");
    s.WriteUInt32(8);
    s.BeginBlock(3000);
    s.WriteUInt32(0xFFFFFFFFu);
    s.EndBlock();
  });
  // An Int64 stands where the UInt32 bucket count belongs; read as a look-up master, the file
  // fails on that item and not on a lacking block.
  const std::string wrongKind = streamWith([](auto& s) {
    s.WriteString("1.0");
    s.WriteInt64(8);
  });
  struct Row {
    const char* what;
    std::string bytes;
    bool pool;
    HRESULT expected;
  } rows[] = {
      {"empty", "", true, E_UNEXPECTED},
      {"wrong version", wrongVersion, true, kWrongVersion},
      {"wrong block", wrongBlock, true, kWrongVersion},
      {"truncated", good.substr(0, good.size() / 2), true, kDamaged},
      {"one byte short", good.substr(0, good.size() - 1), true, kDamaged},
      {"flipped byte", [&] { std::string b = good; b[b.size() / 2] ^= 0x5A; return b; }(), true, kDamaged},
      {"garbage", std::string(4096, '\x7F'), true, kDamaged},
      {"count beyond the data", hugeCount, true, kDamaged},
      {"wrong item kind", wrongKind, false, kDamaged},
      {"too many buckets", MasterBytes((1u << 20) + 1, nullptr), false, kDamaged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    folder_.Write("CubePool0.idx", row.bytes);
    // No row holds 77 buckets, so finding it afterwards proves that a failed load left the
    // caller's count alone.
    uint32_t count = 77;
    EXPECT_EQ(Load(u"CubePool0.idx", row.pool, &count), row.expected);
    EXPECT_EQ(count, 77u);
    // Matters most for the file one byte short, which fails only near its end: ids read up to
    // there must not reach the manager.
    EXPECT_TRUE(manager_->loadAtStartIds_.empty());
  }
  // The log gathers over all rows; the LKUP text comes from those loaded with `pool` false.
  EXPECT_TRUE(log_.Has("Trace", "Cube Pool File Version Mismatch: looking for 1.0 but getting 2.0 from file."));
  EXPECT_TRUE(log_.Has("Trace", "Error reading Pool file. File may be corrupted"));
  EXPECT_TRUE(log_.Has("Trace", "Error reading LKUP file. File may be corrupted"));

  uint32_t count = 0;
  EXPECT_EQ(Load(u"Missing0.idx", true, &count), kNotOpened);
  // A look-up master's extra data is not read.
  folder_.Write("CubeLKUP0.idx", MasterBytes(4, &ids));
  EXPECT_EQ(Load(u"CubeLKUP0.idx", false, &count), S_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_TRUE(manager_->loadAtStartIds_.empty());
}

}  // namespace
