// The walks over the whole look-up table: the purge before a backup erases
// entries whose cube left the pool and the items they leave empty; the
// completion after a restore rebuilds the level-2 keys read from the files
// so that a request's fresh key finds them.
#include <gtest/gtest.h>

#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/com/com_object.h"
#include "platform/serialization/stream_factory.h"
#include "tests/support/manager_tables_fixture.h"

namespace {

using namespace manager_tables_test;

class WalkedManager : public CLYRCubeManager {
 public:
  using CLYRCubeManager::initialised_;
  using CLYRCubeManager::lookupTable_;
  using CLYRCubeManager::objectSource_;
  using CLYRCubeManager::poolTable_;
  ~WalkedManager() override { initialised_ = false; }
};

class LookupOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CComObject<WalkedManager>* created = nullptr;
    ASSERT_EQ(CComObject<WalkedManager>::CreateInstance(&created), S_OK);
    manager_ = ZrCOM::ComPtr<WalkedManager>(created);
    manager_->poolTable_ = MakeCounted<CubePoolTable>(8, 3, nullptr);
    manager_->lookupTable_ = MakeCounted<CubeLookupTable>(8, 3, nullptr);
    manager_->objectSource_ = ZrCOM::ComPtr<ICLYRObjectSource>(host_.Objects());
    manager_->initialised_ = true;
  }

  void Pool(const GUID& cubeId) { ASSERT_TRUE(manager_->poolTable_->Insert(MakeEntry(cubeId).Get(), cubeId)); }
  // Enters (level-2 key, user) -> cube under the report's item.
  void Enter(const GUID& report, const CLYRReportCacheL2MapKey& level2, uint32_t user, const GUID& cubeId) {
    ZrBase::SmartPtrI<CubeLKUPItem> item = ZrBase::AttachPtr(manager_->lookupTable_->Find(report));
    if (!item) {
      item = MakeCounted<CubeLKUPItem>(report);
      ASSERT_TRUE(manager_->lookupTable_->Insert(item.Get(), report));
    }
    auto bucket = manager_->lookupTable_->LockBucketOf(report);
    ZrBase::SmartPtrI<CubeLKUPL1Item>& level1 = item->Entries()[level2];
    if (!level1) level1 = MakeCounted<CubeLKUPL1Item>();
    CubeLKUPL1Key key;
    key.SetUser(User(user));
    level1->Entries().emplace(std::move(key), cubeId);
  }
  // The key as a restore reads it from a bucket file: the blob only.
  static CLYRReportCacheL2MapKey AsRead(const CLYRReportCacheL2MapKey& made) {
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
    made.Save(*stream);
    CLYRReportCacheL2MapKey read;
    read.Load(*ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream)));
    return read;
  }
  ZrBase::SmartPtrI<CubeLKUPItem> Item(const GUID& report) {
    return ZrBase::AttachPtr(manager_->lookupTable_->Find(report));
  }

  CubeHost::Host host_;
  ZrCOM::ComPtr<WalkedManager> manager_;
};

TEST_F(LookupOpTest, ThePurgeErasesEntriesOfCubesThatLeftThePoolAndTheItemsTheyEmpty) {
  const GUID kept = KeyInBucket(1, 1);
  const GUID gone = KeyInBucket(2, 2);
  const GUID pooled = KeyInBucket(3, 3);
  const auto north = KeyFromAnswers(host_, {{u"Region", u"North"}});
  const auto south = KeyFromAnswers(host_, {{u"Region", u"South"}});
  Pool(pooled);
  Enter(kept, north, 1, pooled);
  Enter(kept, north, 2, KeyInBucket(3, 4));  // its cube left the pool
  Enter(kept, south, 1, KeyInBucket(3, 5));  // the only entry of its level-2 key
  Enter(gone, north, 1, KeyInBucket(3, 6));  // every cube of the item left
  Enter(KeyInBucket(2, 7), south, 1, KeyInBucket(3, 8));  // a second emptied item in one bucket

  EXPECT_EQ(manager_->LKUPOp(2, true), S_OK);

  const auto item = Item(kept);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->Entries().size(), 1u);
  const auto& [level2, level1] = *item->Entries().begin();
  EXPECT_EQ(level2.GetObject() != nullptr, true);
  ASSERT_EQ(level1->Entries().size(), 1u);
  EXPECT_EQ(level1->Entries().begin()->second, pooled);
  EXPECT_FALSE(Item(gone));
  EXPECT_FALSE(Item(KeyInBucket(2, 7)));
  EXPECT_EQ(manager_->lookupTable_->GetItemCount(), 1);

  // At shut-down the manager is no longer initialised; only the backup asks
  // for it.
  manager_->initialised_ = false;
  EXPECT_EQ(manager_->LKUPOp(2, true), KPL_CUBEMANANGER_NOT_INITIALIZED);
  EXPECT_EQ(manager_->LKUPOp(2, false), S_OK);
}

TEST_F(LookupOpTest, RestoredKeysAreCompletedSoThatAFreshKeyFindsThem) {
  const GUID report = KeyInBucket(4, 1);
  const auto north = KeyFromAnswers(host_, {{u"Region", u"North"}});
  const auto south = KeyFromAnswers(host_, {{u"Region", u"South"}});
  const auto east = KeyFromAnswers(host_, {{u"Region", u"East"}});
  Enter(report, AsRead(north), 1, KeyInBucket(5, 1));
  Enter(report, AsRead(south), 1, KeyInBucket(5, 2));
  Enter(report, AsRead(east), 1, KeyInBucket(5, 3));
  ASSERT_EQ(Item(report)->Entries().count(north), 0u) << "a key read from a file does not equal a fresh key";

  host_.Calls().Fail("ICLYRPromptAnswers", 27, E_FAIL, 1, 1);  // the second rebuild fails
  EXPECT_EQ(manager_->LKUPOp(7, true), S_OK);
  host_.Calls().ClearFailures();

  const auto item = Item(report);
  ASSERT_EQ(item->Entries().size(), 2u) << "the key that could not be completed is erased";
  size_t found = 0;
  for (const auto* fresh : {&north, &south, &east}) {
    const auto at = item->Entries().find(*fresh);
    if (at == item->Entries().end()) continue;
    ++found;
    EXPECT_TRUE(at->first.GetObject());
  }
  EXPECT_EQ(found, 2u);

  manager_->objectSource_ = nullptr;
  EXPECT_EQ(manager_->LKUPOp(7, true), S_OK);
  EXPECT_EQ(Item(report)->Entries().size(), 2u) << "without an object source no key is erased";
}

TEST_F(LookupOpTest, AnOpWithoutActionEndsAtTheFirstEntry) {
  EXPECT_EQ(manager_->LKUPOp(3, true), S_OK) << "an empty table has no entry to end at";
  Enter(KeyInBucket(6, 1), KeyFromAnswers(host_, {{u"Region", u"North"}}), 1, KeyInBucket(6, 2));
  EXPECT_EQ(manager_->LKUPOp(3, true), E_UNEXPECTED);
  EXPECT_EQ(Item(KeyInBucket(6, 1))->Entries().size(), 1u);
}

}  // namespace
