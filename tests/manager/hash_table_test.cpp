// The table's operations and its bucket index files: the edge cases of
// insertion, removal and refused bucket indexes, which files a Backup writes
// and deletes, and what a Restore keeps when a file cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "platform/contract/memory_contract.h"
#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "platform/serialization/stream_factory.h"
#include "tests/support/manager_tables_fixture.h"

namespace {

using namespace manager_tables_test;

// The count is read by adding a reference and dropping it again: Release returns what remains,
// which is the number held before the call. It is exact only while no other thread touches the
// object.
LONG References(const ZrBase::ReferenceCounted& object) {
  object.AddRef();
  return object.Release();
}

// Level must match exactly, while the text may stand anywhere in the record, so callers can pass
// just the part of a message that matters, such as a file path.
bool Logged(const ZrLog::RecordCapture& capture, const std::string& level, const std::string& text) {
  for (const ZrLog::Record& record : capture.GetRecords()) {
    if (record.category == "Report Server" && record.level == level && record.text.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Look-up items in the given buckets, keyed so that bucket b's item is
// KeyInBucket(b, serial).
void Fill(LookupTable& table, const std::vector<uint32_t>& buckets, uint32_t serial = 1) {
  // The temporary pointer lets its reference go at the end of the insertion statement, so
  // afterwards the table alone keeps the item alive. A failed ASSERT_TRUE leaves this helper, not
  // the test that called it.
  for (uint32_t bucket : buckets) {
    const GUID key = KeyInBucket(bucket, serial);
    ASSERT_TRUE(table.Insert(MakeCounted<CubeLKUPItem>(key).Get(), key));
  }
}

// The bucket count is lowered together with the bit count, to 2^20 = 1048576, but keys keep being
// masked with the 25 bits asked for. An index can therefore be too large for the table, and every
// operation has to check it.
TEST(HashTable, BitCountAbove20IsLoweredAndFarKeysRefused) {
  auto table = MakeCounted<LookupTable>(1 << 25, 25, nullptr);
  EXPECT_EQ(table->GetIndexBitCount(), 20u);
  EXPECT_EQ(table->GetBucketCount(), 1u << 20);

  GUID far{};
  far.Data1 = 1u << 20;  // masked to 25 bits it lies beyond the last bucket
  EXPECT_FALSE(table->Insert(MakeCounted<CubeLKUPItem>(far).Get(), far));
  EXPECT_EQ(table->Find(far), nullptr);
  // E_FAIL marks a refused bucket index, as distinct from the 1 that Remove returns for a key that
  // is merely absent.
  EXPECT_EQ(table->Remove(far, nullptr), E_FAIL);
  EXPECT_FALSE(table->LockBucketOf(far));

  GUID near{};
  // 1048575 is the index of the last bucket, the highest one that is accepted.
  near.Data1 = (1u << 20) - 1;
  EXPECT_TRUE(table->Insert(MakeCounted<CubeLKUPItem>(near).Get(), near));
  EXPECT_EQ(table->GetItemCount(), 1);
}

// Remove answers 0 when it took an item out and 1 when the key was absent. The expected reference
// counts include the test's own pointer, so 2 means the test and the table.
TEST(HashTable, InsertFindRemoveKeepCountsAndReferences) {
  auto table = MakeTable<LookupTable>(2);
  const GUID key = KeyInBucket(1, 1);
  const GUID sameBucket = KeyInBucket(1, 2);
  auto item = MakeCounted<CubeLKUPItem>(key);

  EXPECT_EQ(table->Remove(key, nullptr), 1) << "empty bucket";
  ASSERT_TRUE(table->Insert(item.Get(), key));
  EXPECT_EQ(References(*item), 2);

  // A second insertion under the key keeps the present item and the count.
  auto other = MakeCounted<CubeLKUPItem>(key);
  EXPECT_FALSE(table->Insert(other.Get(), key));
  EXPECT_EQ(References(*other), 1);
  // A null item is refused even though its key is free, and the count stays at 1.
  EXPECT_FALSE(table->Insert(nullptr, sameBucket));
  EXPECT_EQ(table->GetItemCount(), 1);

  // AttachPtr takes over the reference that Find already added and adds none itself. Without it
  // that reference would never be released and the later counts would be one too high.
  ZrBase::SmartPtrI<CubeLKUPItem> found = ZrBase::AttachPtr(table->Find(key));
  EXPECT_EQ(found.Get(), item.Get());
  EXPECT_EQ(References(*item), 3) << "Find hands out a reference of its own";
  found.Reset();
  EXPECT_EQ(table->Find(sameBucket), nullptr);

  EXPECT_EQ(table->Remove(sameBucket, nullptr), 1) << "absent key in a bucket that is not empty";
  EXPECT_EQ(table->GetItemCount(), 1);

  CubeLKUPItem* removed = nullptr;
  EXPECT_EQ(table->Remove(key, &removed), 0);
  // The two references are now those of `item` and `taken`. Remove passed the table's reference on
  // through its out parameter, so the total does not change although the table no longer holds the
  // item.
  ZrBase::SmartPtrI<CubeLKUPItem> taken = ZrBase::AttachPtr(removed);
  EXPECT_EQ(taken.Get(), item.Get());
  EXPECT_EQ(References(*item), 2) << "the table's reference went to the caller";
  EXPECT_EQ(table->GetItemCount(), 0);
  EXPECT_EQ(table->Find(key), nullptr);
}

TEST(HashTable, ResetEmptiesEveryBucketAndReleasesTheItems) {
  auto table = MakeTable<LookupTable>(3);
  // Bucket 3 gets two items, serials 1 and 2, so the reset also has to empty a chain longer than
  // one.
  Fill(*table, {0, 3, 7}, 1);
  Fill(*table, {3}, 2);
  auto kept = ZrBase::AttachPtr(table->Find(KeyInBucket(3, 2)));
  ASSERT_TRUE(kept);

  EXPECT_TRUE(table->Reset());
  EXPECT_EQ(table->GetItemCount(), 0);
  // Only the reference in `kept` is left, which shows that the table released its own.
  EXPECT_EQ(References(*kept), 1);
  for (uint32_t bucket = 0; bucket < table->GetBucketCount(); ++bucket) {
    EXPECT_EQ(table->LockBucket(bucket).Size(), 0);
  }
}

// Random insertions, removals and finds over two buckets, in phases that
// fill the chains and then drain them, keep every bucket's walk (newest
// first), size and finds those of a plain list of what was added, oldest
// first.
TEST(HashTable, MatchesAPlainListUnderRandomUse) {
  auto table = MakeTable<LookupTable>(1);
  std::vector<GUID> keys;
  for (uint32_t serial = 1; serial <= 300; ++serial) keys.push_back(KeyInBucket(serial % 2, serial));
  std::vector<std::pair<GUID, CubeLKUPItem*>> model;
  // The model holds raw pointers and no references. They stay valid because an entry is in the
  // model exactly while the table holds the item.
  const auto inModel = [&](const GUID& key) {
    return std::find_if(model.begin(), model.end(), [&](const auto& held) { return held.first == key; });
  };
  uint32_t seed = 2024;
  for (int step = 0; step < 30000; ++step) {
    // A linear congruential generator with a fixed seed gives the same sequence in each run, so a
    // failing step can be repeated. Unsigned overflow wraps by definition, and the shifts below
    // skip the low bits, which have short periods in such a generator.
    seed = seed * 1103515245u + 12345u;
    const GUID& key = keys[(seed >> 8) % keys.size()];
    const auto held = inModel(key);
    // Phases last 3000 steps: steps 0 to 2999 fill, 3000 to 5999 drain, and so on, ten phases in
    // all.
    const bool filling = (step / 3000) % 2 == 0;
    const uint32_t roll = (seed >> 20) % 10;
    // While filling, rolls 0 to 5 insert, 6 to 8 remove and 9 finds. While draining, 0 to 2
    // insert, 3 to 8 remove and 9 finds. The shares of insertions and removals thus swap between
    // 60 and 30 percent.
    if (roll < (filling ? 6u : 3u)) {
      auto item = MakeCounted<CubeLKUPItem>(key);
      // A key already present must make Insert return false; the new item is then dropped with
      // `item`, and the model keeps the older one.
      ASSERT_EQ(table->Insert(item.Get(), key), held == model.end());
      if (held == model.end()) model.emplace_back(key, item.Get());
    } else if (roll < 9) {
      CubeLKUPItem* removed = nullptr;
      ASSERT_EQ(table->Remove(key, &removed), held == model.end() ? 1 : 0);
      if (held != model.end()) {
        ASSERT_EQ(removed, held->second);
        // This gives back the reference that Remove handed over, so the pointers have to be
        // compared before it. Erasing from the vector keeps the order of the remaining entries, on
        // which the newest-first comparison below depends.
        removed->Release();
        model.erase(held);
      }
    } else {
      ZrBase::SmartPtrI<CubeLKUPItem> found = ZrBase::AttachPtr(table->Find(key));
      ASSERT_EQ(found.Get(), held == model.end() ? nullptr : held->second);
    }
    ASSERT_EQ(table->GetItemCount(), static_cast<int32_t>(model.size()));
    // The count is compared after every step, the full walks only after steps 0, 7, 14 and so on.
    if (step % 7 != 0) continue;
    for (uint32_t bucket = 0; bucket < 2; ++bucket) {
      std::vector<CubeLKUPItem*> expected;
      // The model is ordered oldest first, so it is read backwards to match a walk that starts
      // with the newest item.
      for (auto at = model.rbegin(); at != model.rend(); ++at) {
        if (table->BucketIndexOf(at->first) == bucket) expected.push_back(at->second);
      }
      std::vector<CubeLKUPItem*> walked;
      auto access = table->LockBucket(bucket);
      access.ForEach([&](const GUID& itemKey, CubeLKUPItem& item) {
        // Looking up each key through the same access while it walks checks that the index of the
        // bucket and its chain agree.
        EXPECT_EQ(access.Get(itemKey), &item);
        walked.push_back(&item);
      });
      ASSERT_EQ(walked, expected) << "bucket " << bucket << " after step " << step;
      ASSERT_EQ(access.Size(), static_cast<int32_t>(expected.size()));
    }
  }
}

class HashTableFiles : public ::testing::Test {
 protected:
  // File numbers are one higher than bucket indexes: bucket 0 is kept in CubeLKUP1.idx, bucket 3
  // in CubeLKUP4.idx.
  std::string File(uint32_t number) const { return "CubeLKUP" + std::to_string(number) + ".idx"; }
  std::u16string Prefix() const { return folder_.Prefix(u"CubeLKUP"); }

  TableFolder folder_;
};

TEST_F(HashTableFiles, EmptyBucketsLoseTheirFilesAndCleanBucketsAreNotRewritten) {
  auto table = MakeTable<LookupTable>(2);
  Fill(*table, {0, 1, 3});
  ASSERT_TRUE(table->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_EQ(folder_.Files(), (std::vector<std::string>{File(1), File(2), File(4)}));

  // Identity is the file's inode number. It shows a replacement even when the new content is the
  // same, which comparing bytes could not.
  const ino_t first = folder_.Identity(File(1));
  folder_.Write(File(3), "stale");
  ASSERT_TRUE(table->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_FALSE(folder_.Exists(File(3))) << "bucket 2 is empty, though not dirty";
  EXPECT_EQ(folder_.Identity(File(1)), first) << "a clean bucket is not written again";

  // Bucket 0 held just this item, so the next Backup has to delete file 1 instead of writing an
  // empty one.
  EXPECT_EQ(table->Remove(KeyInBucket(0, 1), nullptr), 0);
  ASSERT_TRUE(table->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_EQ(folder_.Files(), (std::vector<std::string>{File(2), File(4)}));
}

TEST_F(HashTableFiles, SurplusFilesOfARestoreGoWithTheFirstBackupOnly) {
  auto wide = MakeTable<LookupTable>(3);
  Fill(*wide, {0, 1, 4});
  ASSERT_TRUE(wide->Backup(Prefix().c_str(), -3, nullptr));
  ASSERT_TRUE(folder_.Exists(File(5)));

  auto narrow = MakeTable<LookupTable>(2);
  // Five files go into four buckets. The item from bucket 4 lands in bucket 0, since 4 & 3 = 0,
  // and joins the item already there; hence the size of 2 checked below.
  narrow->Restore(5, Prefix().c_str(), 0);
  EXPECT_EQ(narrow->GetItemCount(), 3);
  EXPECT_EQ(narrow->GetFileCount(), 5u);
  const ino_t before = folder_.Identity(File(1));
  ASSERT_TRUE(narrow->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_FALSE(folder_.Exists(File(5)));
  EXPECT_NE(folder_.Identity(File(1)), before) << "items moved between buckets: every bucket is rewritten";
  EXPECT_EQ(narrow->LockBucket(0).Size(), 2);

  // The name is again beyond the four buckets, but the sweep has already run with the Backup
  // above, so this file must stay.
  folder_.Write(File(5), "later");
  ASSERT_TRUE(narrow->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_TRUE(folder_.Exists(File(5))) << "only the first Backup removes surplus files";
}

// The stream is built by hand in the layout of a bucket file: the item count, then one block for
// each item with a start marker, the item and an end marker. The second item ends with a wrong
// marker, so the restore keeps the first and reports the file.
TEST_F(HashTableFiles, AFileStopsAtTheFirstItemWithoutItsEndMarker) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  stream->WriteInt32(2);
  for (uint32_t serial : {1u, 2u}) {
    stream->BeginBlock(1);
    stream->WriteString("OBJ_START");
    CubeLKUPItem(KeyInBucket(0, serial)).Save(*stream);
    stream->WriteString(serial == 1 ? "OBJ_END" : "OBJ_FIN");
    stream->EndBlock();
  }
  const ZrDataType::Binary bytes = stream->TakeContent();
  // The size is passed explicitly because the content is binary and may contain zero bytes, at
  // which a plain C string would end.
  folder_.Write(File(1), std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize()));

  ZrLog::RecordCapture capture;
  auto table = MakeTable<LookupTable>(1);
  table->Restore(1, Prefix().c_str(), 0);
  EXPECT_EQ(table->GetItemCount(), 1);
  EXPECT_NE(ZrBase::AttachPtr(table->Find(KeyInBucket(0, 1))), nullptr);
  EXPECT_TRUE(Logged(capture, "Error", "RCHashTable::Restore, error read file T:\\CubeLKUP1.idx"));
}

// Mode 2 needs a key manager, and this table was made without one. The whole Backup is refused
// before any file appears, rather than falling back to unencrypted files.
TEST_F(HashTableFiles, WholeStreamEncryptionWithoutKeyManagerWritesNothing) {
  ZrLog::RecordCapture capture;
  auto table = MakeTable<LookupTable>(2);
  Fill(*table, {0, 1});
  EXPECT_FALSE(table->Backup(Prefix().c_str(), 2, nullptr));
  EXPECT_TRUE(folder_.Files().empty());
  EXPECT_TRUE(Logged(capture, "Error", "Unable to encrypt and save T:\\CubeLKUP files: no key manager available."));
  // A null prefix is refused too, in a mode that needs no key manager.
  EXPECT_FALSE(table->Backup(nullptr, -3, nullptr));
}

TEST_F(HashTableFiles, AFileIsReplacedWholeOrNotAtAll) {
  auto table = MakeTable<LookupTable>(1);
  Fill(*table, {0});
  // A leftover temporary file must neither stop the Backup nor remain after it.
  folder_.Write(File(1) + ".tmp", "left by a crash");
  ASSERT_TRUE(table->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_EQ(folder_.Files(), std::vector<std::string>{File(1)});
  const std::string written = folder_.Read(File(1));

  // While another holder has the file locked the bucket is not written and
  // stays dirty; the next Backup writes it.
  Fill(*table, {0}, 2);
  ZrLog::RecordCapture capture;
  {
    // The lock ends with this scope, the guard going before the file it locks. The Backup after
    // the scope can then write the bucket, which it does only because the failed one left it
    // dirty.
    auto other = ZrFileSystem::CreateWriteableFile(Prefix() + u"1.idx", ZrFileSystem::kCloseKeeps);
    ZrFileSystem::WriteLockGuard held(other.Get());
    ASSERT_TRUE(held.IsLocked());
    EXPECT_FALSE(table->Backup(Prefix().c_str(), -3, nullptr));
  }
  EXPECT_TRUE(Logged(capture, "Error", "RCHashTable::Backup, error locking file T:\\CubeLKUP1.idx"));
  EXPECT_EQ(folder_.Read(File(1)), written);
  ASSERT_TRUE(table->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_NE(folder_.Read(File(1)), written);

  auto restored = MakeTable<LookupTable>(1);
  restored->Restore(1, Prefix().c_str(), 0);
  EXPECT_EQ(restored->GetItemCount(), 2);
}

// A bucket file that cannot be read: the other buckets restore, the file is
// reported, and no Backup deletes it while its bucket stays empty.
struct UnreadCase {
  const char* name;
  int32_t keyType;
  // False restores through a table without a key manager, although the files were written with one
  // at hand.
  bool restoreWithKeyManager;
  // Spoils file 2 or arranges that it cannot be read; the returned guard
  // lives while the table restores.
  std::function<std::shared_ptr<void>(const TableFolder&)> spoil;

  // GoogleTest finds this function by argument lookup and prints the case's name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }
};

class UnreadBucketFile : public HashTableFiles, public ::testing::WithParamInterface<UnreadCase> {};

// Four buckets with one item each are saved, then file 2, which belongs to bucket 1, is made
// unreadable. Each case must end the same way: three items restored, file 2 listed as unread, and
// its bytes unchanged by later Backups.
TEST_P(UnreadBucketFile, IsReportedKeptAndNeverDeleted) {
  const UnreadCase& param = GetParam();
  KeyManagerPtr keyManager = folder_.MakeKeyManager('a');
  auto table = MakeTable<LookupTable>(2, keyManager.Get());
  Fill(*table, {0, 1, 2, 3});
  ASSERT_TRUE(table->Backup(Prefix().c_str(), param.keyType, nullptr));

  ZrLog::RecordCapture capture;
  auto restored = MakeTable<LookupTable>(2, param.restoreWithKeyManager ? keyManager.Get() : nullptr);
  {
    // The guard is destroyed right after the restore. In the locked case file 2 is thus free again
    // during the Backups, and only the record of unread files protects it.
    std::shared_ptr<void> held = param.spoil(folder_);
    restored->Restore(4, Prefix().c_str(), 0);
  }
  const std::string spoilt = folder_.Read(File(2));
  EXPECT_EQ(restored->GetItemCount(), 3);
  for (uint32_t bucket : {0u, 2u, 3u}) EXPECT_NE(ZrBase::AttachPtr(restored->Find(KeyInBucket(bucket, 1))), nullptr);
  EXPECT_EQ(restored->GetUnreadFiles(), std::vector<uint32_t>{2});
  EXPECT_TRUE(Logged(capture, "Error", "T:\\CubeLKUP2.idx"));

  // Two rounds are needed because the first Backup after a restore also sweeps surplus files,
  // while the second runs without that sweep. Marking bucket 0 dirty gives each of them something
  // to write.
  for (int round = 0; round < 2; ++round) {
    restored->LockBucket(0).MarkDirty();
    ASSERT_TRUE(restored->Backup(Prefix().c_str(), param.keyType, nullptr));
    EXPECT_EQ(folder_.Files().size(), 4u);
    EXPECT_EQ(folder_.Read(File(2)), spoilt);
  }

  // Once the bucket holds items again its file is written as any other.
  Fill(*restored, {1}, 7);
  ASSERT_TRUE(restored->Backup(Prefix().c_str(), param.keyType, nullptr));
  EXPECT_TRUE(restored->GetUnreadFiles().empty());
  EXPECT_NE(folder_.Read(File(2)), spoilt);
}

std::shared_ptr<void> FlipAByte(const TableFolder& folder) {
  std::string bytes = folder.Read("CubeLKUP2.idx");
  // Flipping one bit in the middle byte always changes the content and leaves the length as it
  // was, so the damage cannot be noticed by size.
  bytes[bytes.size() / 2] ^= 0x40;
  folder.Write("CubeLKUP2.idx", bytes);
  return nullptr;
}

std::shared_ptr<void> CutShort(const TableFolder& folder) {
  const std::string bytes = folder.Read("CubeLKUP2.idx");
  // The file must have at least five bytes; the subtraction is unsigned and would wrap for a
  // shorter one.
  folder.Write("CubeLKUP2.idx", bytes.substr(0, bytes.size() - 5));
  return nullptr;
}

// File 2 becomes bucket 1's file sealed with the key manager of `fill`.
std::shared_ptr<void> SealedWith(const TableFolder& folder, char fill) {
  KeyManagerPtr keys = folder.MakeKeyManager(fill);
  auto other = MakeTable<LookupTable>(2, keys.Get());
  Fill(*other, {1});
  // The other table writes bucket 1 under its own prefix, as Sealed2.idx. That file is copied over
  // file 2 and then removed, so that the folder again holds just the four files the test counts.
  EXPECT_TRUE(other->Backup(folder.Prefix(u"Sealed").c_str(), 2, nullptr));
  folder.Write("CubeLKUP2.idx", folder.Read("Sealed2.idx"));
  std::filesystem::remove(folder.Native("Sealed2.idx"));
  return nullptr;
}

// Another process's exclusive lock on file 2.
std::shared_ptr<void> LockedElsewhere(const TableFolder& folder) {
  const int fd = ::open(folder.Native("CubeLKUP2.idx").c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock{};
  // Start and length stay zero, which locks the file from its beginning to its end, however long
  // it is.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An F_OFD_SETLK lock belongs to the open file description, not the process, so it conflicts
  // with the table's own lock although both are taken in this process. A plain F_SETLK lock would
  // not.
  EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  // The pointer is null, but a shared_ptr made with a deleter still runs it when the last copy
  // goes. Closing the descriptor then releases the lock.
  return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
}

// In the case without a key manager the later Backups use -3, since mode 2 would be refused there.
// The names become part of the test names and so must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadBucketFile,
    ::testing::Values(UnreadCase{"Damaged", -3, true, FlipAByte}, UnreadCase{"CutShort", 1, true, CutShort},
                      UnreadCase{"SealedAndDamaged", 2, true, FlipAByte},
                      UnreadCase{"SealedWithAnotherKey", 2, true, [](const TableFolder& f) { return SealedWith(f, 'b'); }},
                      UnreadCase{"SealedWithoutKeyManager", -3, false,
                                 [](const TableFolder& f) { return SealedWith(f, 'a'); }},
                      UnreadCase{"Locked", -3, true, LockedElsewhere}),
    [](const ::testing::TestParamInfo<UnreadCase>& info) { return std::string(info.param.name); });

TEST_F(HashTableFiles, FilesRefusedMemoryAreKept) {
  auto table = MakeTable<LookupTable>(1);
  Fill(*table, {0, 1});
  ASSERT_TRUE(table->Backup(Prefix().c_str(), -3, nullptr));
  auto restored = MakeTable<LookupTable>(1);
  {
    // Both files are intact; only memory is refused, and only within this scope. The buckets stay
    // empty, and the Backup that follows must not take that as a reason to delete their files.
    ZrContractMgr::ScopedRefusal refused;
    restored->Restore(2, Prefix().c_str(), 0);
  }
  EXPECT_EQ(restored->GetItemCount(), 0);
  EXPECT_EQ(restored->GetUnreadFiles(), (std::vector<uint32_t>{1, 2}));
  ASSERT_TRUE(restored->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_EQ(folder_.Files(), (std::vector<std::string>{File(1), File(2)}));
}

TEST_F(HashTableFiles, AFileCountBeyondTheLargestTableIsDamage) {
  auto table = MakeTable<LookupTable>(2);
  Fill(*table, {0, 1});
  ASSERT_TRUE(table->Backup(Prefix().c_str(), -3, nullptr));

  ZrLog::RecordCapture capture;
  auto restored = MakeTable<LookupTable>(2);
  // 1048577 is one more than the largest possible number of buckets. The table then falls back to
  // its own count of 4 and lists as unread those of files 1 to 4 that exist, here 1 and 2.
  restored->Restore((1u << 20) + 1, Prefix().c_str(), 0);
  EXPECT_EQ(restored->GetItemCount(), 0);
  EXPECT_EQ(restored->GetFileCount(), 4u);
  EXPECT_EQ(restored->GetUnreadFiles(), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(Logged(capture, "Error", "RCHashTable::Restore, the file count 1048577"));
  ASSERT_TRUE(restored->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_EQ(folder_.Files(), (std::vector<std::string>{File(1), File(2)}));
}

// The items of buckets 0, 5 and 6 are in files 1, 6 and 7, and file 6 is damaged. With four
// buckets the item of file 7 moves to bucket 2 (6 & 3 = 2) and is saved in file 3. The sweep then
// deletes file 7 but spares file 6, whose item was never loaded.
TEST_F(HashTableFiles, AnUnreadSurplusFileIsSparedBySweep) {
  auto wide = MakeTable<LookupTable>(3);
  Fill(*wide, {0, 5, 6});
  ASSERT_TRUE(wide->Backup(Prefix().c_str(), -3, nullptr));
  std::string bytes = folder_.Read(File(6));
  bytes[bytes.size() / 2] ^= 1;
  folder_.Write(File(6), bytes);

  auto narrow = MakeTable<LookupTable>(2);
  narrow->Restore(8, Prefix().c_str(), 0);
  EXPECT_EQ(narrow->GetItemCount(), 2);
  EXPECT_EQ(narrow->GetUnreadFiles(), std::vector<uint32_t>{6});
  ASSERT_TRUE(narrow->Backup(Prefix().c_str(), -3, nullptr));
  EXPECT_EQ(folder_.Files(), (std::vector<std::string>{File(1), File(3), File(6)}));
}

#if defined(CUBESERVER_LOCK_CHECK)
// A find that reads its bucket without taking the lock is still checked as
// a hold of it: a pool find under a cube instance lock is refused, one under
// a look-up bucket runs.
TEST(HashTableDeathTest, FindsAreCheckedLikeAHoldOfTheBucketLock) {
  auto pool = MakeTable<PoolTable>(3);
  auto entry = MakeCounted<CubeInfo>();
  ASSERT_TRUE(pool->Insert(entry.Get(), KeyInBucket(2, 1)));
  // A bare lock of the look-up bucket category is enough here, because the check compares the
  // categories a thread holds and takes, not the tables behind them.
  ZrSynch::CriticalSection lookupBucket(ZrSynch::LockCategory::kLookupBucket);
  {
    ZrSynch::CriticalSection::SmartLock held(lookupBucket);
    EXPECT_EQ(ZrBase::AttachPtr(pool->Find(KeyInBucket(2, 1))).Get(), entry.Get());
  }
  ZrSynch::CriticalSection instance(ZrSynch::LockCategory::kCubeInstance);
  // The statement runs in a child process, which the lock check ends, so the test process itself
  // never holds the instance lock. The pattern is matched against what the child wrote to standard
  // error.
  EXPECT_DEATH(
      {
        ZrSynch::CriticalSection::SmartLock held(instance);
        ZrBase::AttachPtr(pool->Find(KeyInBucket(2, 1)));
      },
      "taking category 507.*holding category 505");
}
#endif

}  // namespace
