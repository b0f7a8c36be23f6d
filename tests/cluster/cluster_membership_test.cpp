// Membership lists: a node that joins is read and becomes ready, a node
// listed again is not read again, a node that leaves goes with its queue and
// its foreign cubes, and a peer that announces an exponent out of range is
// refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cluster_fixture.h"

namespace ClusterTest {
namespace {

using MembershipTest = Fixture;

TEST_F(MembershipTest, NodesJoinAndLeaveWithTheirQueuesAndCubes) {
  EXPECT_EQ(Update({}), S_OK);
  // A node without index files joins with an empty table and is ready.
  ASSERT_EQ(Update({self_, kNode}), S_OK);
  EXPECT_TRUE(Ready(kNode));
  EXPECT_FALSE(Member(self_));
  EXPECT_EQ(Fields(*manager_.Get()).clusterNodeCount_.load(), 1);

  PooledCube foreign = AddCube(1, {.foreign = true});
  foreign.cube->SetField(&CubeInfoRecord::serverName, kNode);
  // A queue of a sender that is no member.
  SetCheckDuplicates(true);
  const ZrCOM::ComPtr<CLYRCubeInst> info = RemoteInfo(foreign);
  EXPECT_EQ(Deliver(4, info.Get(), u"STRANGER"), S_OK);
  EXPECT_EQ(Queued(u"STRANGER"), 1u);

  // Listed again: not read again, still ready.
  ASSERT_EQ(Update({kNode, self_}), S_OK);
  EXPECT_TRUE(Ready(kNode));
  EXPECT_EQ(Queued(u"STRANGER"), 0u);

  // A list of this node alone removes NODE2 and its foreign cubes.
  ASSERT_EQ(Update({self_}), S_OK);
  EXPECT_FALSE(Member(kNode));
  EXPECT_FALSE(manager_->Pooled(foreign.id));
  EXPECT_EQ(Fields(*manager_.Get()).clusterNodeCount_.load(), 0);
}

TEST_F(MembershipTest, APeerWithAnExponentOutOfRangeOrAPathOutsideIsRefused) {
  ASSERT_EQ(Update({self_, kNode}, 40), S_OK);
  EXPECT_FALSE(Member(kNode));
  ASSERT_EQ(Update({self_, kNode}, -1), S_OK);
  EXPECT_FALSE(Member(kNode));
  ASSERT_EQ(Update({self_, kNode}, 3, u"\\\\NODE2\\ClusterCube\\..\\.."), S_OK);
  EXPECT_FALSE(Member(kNode));
  ASSERT_EQ(Update({self_, u"bad\\name"}), S_OK);
  EXPECT_FALSE(Member(u"bad\\name"));
}

// Deferred deletions: five minutes is not due (six are), every entry is due
// at shut-down, an id pooled again as a local cube keeps its files, and a
// foreign entry drops only a foreign instance.
TEST_F(MembershipTest, DeferredDeletionsAreWorkedOffWhenDue) {
  manager_->clusterNodeCount_.store(1);
  PooledCube aging = AddCube(1, {});
  PooledCube reimported = AddCube(2, {});
  ASSERT_EQ(manager_->DeleteCubeInst(manager_->poolTable_.Get(), aging.id, false), S_OK);
  ASSERT_EQ(manager_->DeleteCubeInst(manager_->poolTable_.Get(), reimported.id, false), S_OK);
  ASSERT_TRUE(manager_->Pending(aging.id));
  const auto age = [&](const GUID& id, int64_t seconds) {
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    manager_->pendingDeletions_[id].deletedAt =
        ZrDataType::DateTime::Now() - ZrDataType::TimeSpan::FromSeconds(seconds);
  };
  age(aging.id, 4 * 60 + 50);
  EXPECT_EQ(manager_->CleanUpDeletedCubes(true), S_OK);
  EXPECT_TRUE(manager_->Pending(aging.id));
  EXPECT_TRUE(FilesOnDisk(aging));
  age(aging.id, 6 * 60);
  EXPECT_EQ(manager_->CleanUpDeletedCubes(true), S_OK);
  EXPECT_FALSE(manager_->Pending(aging.id));
  EXPECT_FALSE(FilesOnDisk(aging));
  EXPECT_TRUE(manager_->Pending(reimported.id));  // not due yet

  // The id comes back as a local cube; at shut-down its entry goes, its files stay.
  PooledCube back = AddCube(2, {});
  PooledCube foreign = AddCube(3, {.foreign = true});
  {
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    manager_->pendingDeletions_[foreign.id] = PendingDeletion{ZrDataType::DateTime::Now(), true};
  }
  EXPECT_EQ(manager_->CleanUpDeletedCubes(false), S_OK);
  EXPECT_FALSE(manager_->Pending(reimported.id));
  EXPECT_TRUE(FilesOnDisk(back));
  EXPECT_TRUE(manager_->Pooled(back.id));
  EXPECT_FALSE(manager_->Pending(foreign.id));
  EXPECT_FALSE(manager_->Pooled(foreign.id));
  EXPECT_TRUE(FilesOnDisk(foreign));  // another node's files are never deleted here
}

}  // namespace
}  // namespace ClusterTest
