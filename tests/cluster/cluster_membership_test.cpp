// Membership lists: a node that joins is read and becomes ready, a node
// listed again is not read again, a node that leaves goes with its queue and
// its foreign cubes, and a peer that announces an exponent out of range is
// refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/computer_name.h"
#include "tests/support/cluster_fixture.h"

namespace ClusterTest {
namespace {

class MembershipTest : public Fixture {
 protected:
  HRESULT Update(const std::vector<std::u16string>& names, LONG exponent = 3,
                 const std::u16string& path = kNodePath) {
    std::vector<LPCOLESTR> raw;
    std::vector<ZrCOM::ComPtr<ICLYRClusterNodeInfo>> infos;
    std::vector<ICLYRClusterNodeInfo*> rawInfos;
    for (const std::u16string& name : names) {
      raw.push_back(name.c_str());
      infos.emplace_back(CubeHost::MakeClusterNodeInfo(Host().SharedCalls(), path, exponent).Get());
      rawInfos.push_back(infos.back().Get());
    }
    return manager_->UpdateClusterMembership(static_cast<LONG>(names.size()), raw.data(), rawInfos.data());
  }
  bool Ready(const std::u16string& node) {
    ClusterFields& fields = Fields(*manager_.Get());
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    const auto found = fields.clusterMap_.find(node);
    return found != fields.clusterMap_.end() && found->second.ready && found->second.Installed();
  }
  bool Member(const std::u16string& node) {
    ClusterFields& fields = Fields(*manager_.Get());
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    return fields.clusterMap_.count(node) > 0;
  }
  const std::u16string self_ = ZrBase::GetComputerName();
};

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

}  // namespace
}  // namespace ClusterTest
