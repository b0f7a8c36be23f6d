// Backup, then Restore into a new table: every pool key and every field of
// every look-up item comes back, for plain, partly encrypted and sealed
// files, and the buckets are dirty or clean as the files require.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/serialization/stream_factory.h"
#include "tests/support/manager_tables_fixture.h"

namespace {

using namespace manager_tables_test;

// Tables are filled with generated items, backed up to a test folder and restored into new tables,
// which are then compared with the originals. LookupItems builds the look-up items, and
// HashTableRoundTrip gives both suites their folder, host and key manager. The large test follows
// the look-up items through two rounds of files and compares them down to their bytes. The matrix
// test crosses table kind, key type and bucket count, and uses one more Backup to find out which
// buckets were restored dirty.
constexpr int32_t kPlain = -3;
constexpr int32_t kPartial = 1;
constexpr int32_t kSealed = 2;

std::string KeyTypeName(int32_t keyType) {
  return keyType == kPlain ? "Plain" : keyType == kSealed ? "Sealed" : "Partial";
}

// The item record as the bucket file holds it.
std::vector<uint8_t> RecordBytes(const CubeLKUPItem& item) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  item.Save(*stream);
  const ZrDataType::Binary bytes = stream->TakeContent();
  return std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetSize());
}

// Look-up items whose level-2 keys come from a few answer sets (copies of
// one key share its blob) and whose level-1 entries vary ids and users.
class LookupItems {
 public:
  LookupItems(CubeHost::Host& host, uint32_t count) {
    keys_.push_back(CLYRReportCacheL2MapKey());  // a report without prompt answers
    for (int set = 0; set < 6; ++set) {
      CubeHost::PromptAnswerList answers;
      // Set 0 has one answer, Region A, and set 5 has six, Region A to Region F. With the key
      // without answers that makes seven different level-2 keys.
      for (int i = 0; i <= set; ++i) answers.push_back({u"Region " + std::u16string(1, u'A' + i), u"North"});
      keys_.push_back(KeyFromAnswers(host, std::move(answers)));
    }
    for (uint32_t n = 0; n < count; ++n) items_.push_back(Make(n));
  }

  const std::vector<ZrBase::SmartPtrI<CubeLKUPItem>>& Items() const { return items_; }

 private:
  // Everything in an item is derived from n, so each run builds the same items. n is also the
  // serial of the key, which keeps the keys distinct although n % 37 repeats.
  ZrBase::SmartPtrI<CubeLKUPItem> Make(uint32_t n) {
    auto item = MakeCounted<CubeLKUPItem>(KeyInBucket(n % 37, n));
    for (uint32_t e = 0; e < n % 3 + 1; ++e) {
      auto level1 = MakeCounted<CubeLKUPL1Item>();
      for (uint32_t u = 0; u < (n + e) % 2 + 1; ++u) {
        CubeLKUPL1Key key;
        // The cast comes before the subtraction because n % 5 is unsigned: for n = 5 the id must
        // be 0 - 2 = -2, not a wrapped large number.
        const int32_t ids[] = {1033, static_cast<int32_t>(n % 5) - 2, static_cast<int32_t>(e)};
        // The first argument runs from 0 to 3 and so never exceeds the three elements of ids. It
        // also differs between the two values of u, which sets the two keys of one level-1 item
        // apart.
        key.SetIds((n + u) % 4, ids);
        key.SetUser(User(n + u, (n + e) % 3));
        level1->Entries().emplace(std::move(key), KeyInBucket(n % 11, n * 7 + e * 3 + u));
      }
      // e takes at most three consecutive values and there are seven keys, so no two level-1 items
      // of one cube meet under the same key. For n = 8 the three items go to keys 1, 2 and 3.
      item->Entries().emplace(keys_[(n + e) % keys_.size()], level1);
    }
    return item;
  }

  std::vector<CLYRReportCacheL2MapKey> keys_;
  std::vector<ZrBase::SmartPtrI<CubeLKUPItem>> items_;
};

class HashTableRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { host_.Calls().SetLogging(false); }
  // Plain and partial tables run with a null key manager, which shows that their files need none.
  KeyManagerPtr KeysFor(int32_t keyType) { return keyType == kSealed ? folder_.MakeKeyManager() : KeyManagerPtr(); }

  TableFolder folder_;
  CubeHost::Host host_;
};

class TenThousandEntries : public HashTableRoundTrip, public ::testing::WithParamInterface<int32_t> {};

TEST_P(TenThousandEntries, EveryFieldComesBack) {
  constexpr uint32_t kCount = 10000;
  constexpr uint32_t kBits = 5;  // chains of some 300 items
  constexpr uint32_t kFiles = 1u << kBits;
  const int32_t keyType = GetParam();
  KeyManagerPtr keys = KeysFor(keyType);
  // Only the partial run passes a key. The matrix below also runs the partial type with a null
  // one.
  const char* key = keyType == kPartial ? "0123456789ABCDEF" : nullptr;

  auto pool = MakeTable<PoolTable>(kBits, keys.Get());
  std::set<GUID> ids;
  for (uint32_t n = 0; n < kCount; ++n) {
    // n % kFiles fills all 32 buckets evenly, with 312 or 313 items each.
    const GUID id = KeyInBucket(n % kFiles, n);
    ids.insert(id);
    ASSERT_TRUE(pool->Insert(MakeEntry(id).Get(), id));
  }
  LookupItems items(host_, kCount);
  auto lookup = MakeTable<LookupTable>(kBits, keys.Get());
  for (const auto& item : items.Items()) ASSERT_TRUE(lookup->Insert(item.Get(), item->GetKey()));

  ASSERT_TRUE(pool->Backup(folder_.Prefix(u"CubePool").c_str(), keyType, key));
  ASSERT_TRUE(lookup->Backup(folder_.Prefix(u"CubeLKUP").c_str(), keyType, key));

  auto restoredPool = MakeTable<PoolTable>(kBits, keys.Get());
  restoredPool->Restore(kFiles, folder_.Prefix(u"CubePool").c_str(), 0);
  // Both the count and the set of ids are needed: the count alone would accept a wrong key, and
  // the set alone would hide a key that is held twice.
  ASSERT_EQ(restoredPool->GetItemCount(), static_cast<int32_t>(kCount));
  std::set<GUID> restoredIds;
  for (uint32_t bucket = 0; bucket < restoredPool->GetBucketCount(); ++bucket) {
    restoredPool->LockBucket(bucket).ForEach([&](const GUID& id, CubeInfo& entry) {
      EXPECT_EQ(entry.GetKey(), id);
      restoredIds.insert(id);
    });
  }
  EXPECT_EQ(restoredIds, ids);

  // Read back, then saved again before any resolution and read once more:
  // the prompt answers survive both rounds.
  auto restored = MakeTable<LookupTable>(kBits, keys.Get());
  restored->Restore(kFiles, folder_.Prefix(u"CubeLKUP").c_str(), 0);
  // Sealed files of the same layout restore as clean buckets, and a clean bucket is not written
  // again. Marking every bucket dirty makes the next Backup write them all under the new prefix,
  // in the sealed run too.
  for (uint32_t bucket = 0; bucket < kFiles; ++bucket) restored->LockBucket(bucket).MarkDirty();
  ASSERT_TRUE(restored->Backup(folder_.Prefix(u"Again").c_str(), keyType, key));
  auto again = MakeTable<LookupTable>(kBits, keys.Get());
  again->Restore(kFiles, folder_.Prefix(u"Again").c_str(), 0);
  ASSERT_EQ(again->GetItemCount(), static_cast<int32_t>(kCount));

  for (const auto& original : items.Items()) {
    auto copy = ZrBase::AttachPtr(again->Find(original->GetKey()));
    ASSERT_TRUE(copy);
    // Compared before ResolveKeys is called, so this checks the copy just as the file gave it.
    ASSERT_EQ(Describe(*copy), Describe(*original));
    // With their objects rebuilt the keys order as the originals did, so
    // the whole record is the same, byte for byte.
    EXPECT_EQ(copy->ResolveKeys(host_.Objects()), 0u);
    ASSERT_EQ(RecordBytes(*copy), RecordBytes(*original));
  }
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, TenThousandEntries, ::testing::Values(kPlain, kPartial, kSealed),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return KeyTypeName(info.param); });

// {pool, look-up} x key type x (bits written -> bits read).
using MatrixCase = std::tuple<bool, int32_t, std::pair<uint32_t, uint32_t>>;

class RoundTripMatrix : public HashTableRoundTrip, public ::testing::WithParamInterface<MatrixCase> {
 protected:
  // Writes 150 items with one bit count, reads them with another and backs up again under the same
  // prefix. A clean bucket is not rewritten, so whether that second Backup replaces a file shows
  // how Restore left its bucket. makeItem lets both table kinds share this body.
  template <class Table, class MakeItem>
  void Run(MakeItem makeItem) {
    const auto [pool, keyType, bits] = GetParam();
    const std::u16string prefix = folder_.Prefix(u"Index");
    KeyManagerPtr keys = KeysFor(keyType);
    auto written = MakeTable<Table>(bits.first, keys.Get());
    std::set<GUID> ids;
    for (uint32_t n = 0; n < 150; ++n) {
      // In a 2-bit table the bucket numbers 4 and 5 fold onto 0 and 1, so there all four buckets
      // hold items and only 3-bit tables have the two empty ones.
      const GUID id = KeyInBucket(n % 6, n);  // buckets 6 and 7 stay empty
      ids.insert(id);
      ASSERT_TRUE(written->Insert(makeItem(id).Get(), id));
    }
    ASSERT_TRUE(written->Backup(prefix.c_str(), keyType, nullptr));

    auto read = MakeTable<Table>(bits.second, keys.Get());
    read->Restore(written->GetBucketCount(), prefix.c_str(), 0);
    ASSERT_EQ(read->GetItemCount(), 150);
    for (const GUID& id : ids) ASSERT_NE(ZrBase::AttachPtr(read->Find(id)), nullptr);

    // Only sealed files of the same layout come back clean.
    std::vector<ino_t> before;
    // Eight is the largest bucket count among the cases, so before[n - 1] exists for every bucket
    // of the table read, also when fewer files were written. The identities must be taken before
    // the second Backup.
    for (uint32_t n = 1; n <= 8; ++n) before.push_back(folder_.Identity("Index" + std::to_string(n) + ".idx"));
    ASSERT_TRUE(read->Backup(prefix.c_str(), keyType, nullptr));
    const bool clean = keyType == kSealed && bits.first == bits.second;
    std::vector<std::string> expected;
    for (uint32_t n = 1; n <= read->GetBucketCount(); ++n) {
      const std::string name = "Index" + std::to_string(n) + ".idx";
      // Backup leaves no file for an empty bucket, so such a bucket adds no name to the expected
      // files. The guard is a temporary and is released at the end of the condition.
      if (read->LockBucket(n - 1).Size() == 0) continue;
      expected.push_back(name);
      EXPECT_EQ(folder_.Identity(name) == before[n - 1], clean) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_.Files(), expected);
  }
};

TEST_P(RoundTripMatrix, KeysDirtyFlagsAndFiles) {
  if (std::get<0>(GetParam())) {
    Run<PoolTable>([](const GUID& id) { return MakeEntry(id); });
  } else {
    Run<LookupTable>([](const GUID& id) { return MakeCounted<CubeLKUPItem>(id); });
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripMatrix,
    ::testing::Combine(::testing::Bool(), ::testing::Values(kPlain, kSealed, kPartial),
                       ::testing::Values(std::pair<uint32_t, uint32_t>{3, 3}, std::pair<uint32_t, uint32_t>{3, 2},
                                         std::pair<uint32_t, uint32_t>{2, 3})),
    [](const ::testing::TestParamInfo<MatrixCase>& info) {
      const auto bits = std::get<2>(info.param);
      // GoogleTest needs these names to be unique and made of letters, digits and underscores,
      // hence "to" between the bit counts. The sealed pool case from 3 bits to 2 becomes
      // PoolSealed3to2.
      return std::string(std::get<0>(info.param) ? "Pool" : "Lookup") + KeyTypeName(std::get<1>(info.param)) +
             std::to_string(bits.first) + "to" + std::to_string(bits.second);
    });

}  // namespace
