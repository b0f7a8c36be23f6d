// The manager's rules about other nodes: the folder a node's cubes are read
// from, whether this node loads a report's cubes, what a broadcast sends, and
// the batches that are refused because they could lead elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CubeServer/include/ascii_case.h"
#include "CubeServer/include/host/report_definition.h"
#include "host/property_sets.h"
#include "host/report_definition.h"
#include "platform/base/computer_name.h"
#include "platform/base/guid_text.h"
#include "platform/com/variant.h"
#include "platform/comshared/property_set_ids.h"
#include "tests/support/cluster_fixture.h"

namespace ClusterTest {
namespace {

using CubeOpsTest::kProjectId;

// One row of the path table. `path` is read only when `result` is S_OK, so an empty `path` in a
// refused row does not mean the default share.
struct PathCase {
  const char* name;
  std::u16string node;
  std::u16string announced;
  HRESULT result;
  std::u16string path;  // empty: the default share path
};

// The rows run on the full manager fixture because the default share ends in the manager's project
// id, which the test compares with kProjectId.
class ClusterPathTest : public Fixture, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ClusterPathTest, ComposesOrRefuses) {
  const PathCase& c = GetParam();
  ZrCOM::Bstr path;
  EXPECT_EQ(manager_->hComposeClusterCubePath(c.node, c.announced, path.Receive()), c.result);
  if (c.result != S_OK) {
    // A refusal has to leave the out parameter null as well as return its code, so a caller never
    // sees half a path.
    EXPECT_EQ(path.Get(), nullptr);
    return;
  }
  // For node-2.lan, which announces D:\Cubes, the expected path is
  // \\node-2.lan\ClusterCube\Server_node-2.lan_P followed by the project id as text. The node name
  // enters it twice.
  const std::u16string expected =
      c.path.empty() ? u"\\\\" + c.node + u"\\ClusterCube\\Server_" + c.node + u"_P" + ZrBase::Guid2String(kProjectId)
                     : c.path;
  EXPECT_EQ(path.ToU16String(), expected);
}

// A UNC path is taken as announced, even when it names another server than the node, as \\x\y does
// for NODE2. It still needs a share and may hold neither a climbing part nor the raw prefix. A
// drive path is replaced by the default share, which is built from the node name; that is why the
// node names are varied together with D:\Cubes. Fewer than two characters are refused.
INSTANTIATE_TEST_SUITE_P(
    Cluster, ClusterPathTest,
    ::testing::Values(PathCase{"UncVerbatim", u"NODE2", u"\\\\x\\y", S_OK, u"\\\\x\\y"},
                      PathCase{"UncDeeper", u"NODE2", u"\\\\NODE2\\ClusterCube\\a\\b", S_OK,
                               u"\\\\NODE2\\ClusterCube\\a\\b"},
                      PathCase{"DrivePathGivesDefault", u"node-2.lan", u"D:\\Cubes", S_OK, u""},
                      PathCase{"Empty", u"NODE2", u"", E_UNEXPECTED, u""},
                      PathCase{"OneCharacter", u"NODE2", u"D", E_UNEXPECTED, u""},
                      PathCase{"NodeWithBackslash", u"NODE2\\..", u"D:\\Cubes", E_UNEXPECTED, u""},
                      PathCase{"NodeDotDot", u"..", u"D:\\Cubes", E_UNEXPECTED, u""},
                      PathCase{"NodeWithSlash", u"a/b", u"D:\\Cubes", E_UNEXPECTED, u""},
                      PathCase{"UncClimbs", u"NODE2", u"\\\\NODE2\\ClusterCube\\..\\..\\etc", E_UNEXPECTED, u""},
                      PathCase{"UncDotServer", u"NODE2", u"\\\\..\\share", E_UNEXPECTED, u""},
                      PathCase{"UncRawPrefix", u"NODE2", u"\\\\?\\C:\\x", E_UNEXPECTED, u""},
                      PathCase{"UncServerOnly", u"NODE2", u"\\\\NODE2", E_UNEXPECTED, u""}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The node list and mode of a report's general properties.
struct LoadingCase {
  const char* name;
  // An empty mode leaves the property off the definition altogether, whereas the list is put in
  // every row.
  ZrCOM::Variant mode;  // VT_EMPTY: not set
  ZrCOM::Variant list;
  // Goes into the manager's nodeLoadingOption_. The rows with mode -1 show its effect: with 0 the
  // list decides, with 1 the cube loads nowhere even though the list says all.
  uint32_t projectOption;
  bool loadsHere;
};

// The rows are built by a function because one of them contains the name of the computer running
// the test.
std::vector<LoadingCase> LoadingCases() {
  std::u16string lowerOwn = ZrBase::GetComputerName();
  for (char16_t& unit : lowerOwn) unit = AsciiCase::Fold(unit);
  // The row naming this node adds a 9 to the name, so on a computer called ALPHA the list reads
  // other,alpha9 and still loads. The name therefore matches in any case and without filling its
  // whole list entry. The row naming others relies on this computer's name not occurring in
  // other1,other2.
  return {
      {"NoModeLoads", ZrCOM::Variant(), ZrCOM::Variant(u"elsewhere"), 0, true},
      {"ModeOfAnotherTypeLoads", ZrCOM::Variant(u"1"), ZrCOM::Variant(u"elsewhere"), 0, true},
      {"ModeZeroLoadsNowhere", ZrCOM::Variant(0), ZrCOM::Variant(u"all"), 0, false},
      {"ListAllInAnyCase", ZrCOM::Variant(1), ZrCOM::Variant(u"ALL"), 0, true},
      {"ListEmpty", ZrCOM::Variant(1), ZrCOM::Variant(u""), 0, true},
      {"ListNotAString", ZrCOM::Variant(1), ZrCOM::Variant(5), 0, true},
      {"ListNamesThisNodeInLowerCase", ZrCOM::Variant(1), ZrCOM::Variant(u"other," + lowerOwn + u"9"), 0, true},
      {"ListNamesOthers", ZrCOM::Variant(1), ZrCOM::Variant(u"other1,other2"), 0, false},
      {"ProjectChoiceFollowsTheList", ZrCOM::Variant(-1), ZrCOM::Variant(u"all"), 0, true},
      {"ProjectChoiceLoadsNowhere", ZrCOM::Variant(-1), ZrCOM::Variant(u"all"), 1, false},
      {"UnknownModeLoadsNowhere", ZrCOM::Variant(2), ZrCOM::Variant(u"all"), 0, false},
  };
}

class NodeLoadingTest : public Fixture, public ::testing::WithParamInterface<LoadingCase> {
 protected:
  // The using-declaration makes nodeLoadingOption_ accessible to the test; the struct adds no data
  // of its own.
  struct OptionField : CLYRCubeManager {
    using CLYRCubeManager::nodeLoadingOption_;
  };
};

TEST_P(NodeLoadingTest, DecidesFromTheGeneralProperties) {
  const LoadingCase& c = GetParam();
  // The manager is asked by definition id, so the definition has to be registered with the host
  // under this id before the question is put.
  const GUID definitionId = ZrCOM::MakeGuid("6E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B");
  CubeHost::ReportDefinitionFields fields;
  fields.info.id = definitionId;
  fields.info.name = u"Regional";
  const ZrCOM::ComPtr<CubeHost::ReportDefinition> definition = Host().AddDefinition(std::move(fields));
  if (c.mode.Type() != VT_EMPTY) {
    definition->Properties().Put(ZrCOMShared::gID_GeneralReportPropertySet, ZrCOMShared::kCubeNodeLoadingProperty,
                                 c.mode);
  }
  definition->Properties().Put(ZrCOMShared::gID_GeneralReportPropertySet, ZrCOMShared::kCubeNodeListProperty, c.list);
  {
    // The object lock covers the write of the option alone and is released at the end of the
    // block, before the manager is asked for its decision.
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    static_cast<OptionField&>(static_cast<CLYRCubeManager&>(*manager_.Get())).nodeLoadingOption_ = c.projectOption;
  }
  EXPECT_EQ(manager_->hIsCubeLoadedOnThisServer(env_.ObjectSource(), definitionId), c.loadsHere);
}

INSTANTIATE_TEST_SUITE_P(Cluster, NodeLoadingTest, ::testing::ValuesIn(LoadingCases()),
                         [](const ::testing::TestParamInfo<LoadingCase>& info) { return std::string(info.param.name); });

TEST_F(Fixture, ABroadcastIsOneCallOfTheServiceWithTheBatch) {
  PooledCube first = AddCube(1, {});
  PooledCube second = AddCube(2, {});
  const ULONG codes[] = {2, 4};
  ICLYRCubeInfo* infos[] = {static_cast<ICLYRCubeInfo*>(first.cube), static_cast<ICLYRCubeInfo*>(second.cube)};
  // Two messages go out without a prompt array; a null there is accepted, and both op codes have
  // to arrive in a single service call.
  EXPECT_EQ(manager_->BroadcastCubeChange(cluster_.Get(), kProjectId, 2, codes, infos, nullptr), S_OK);
  // This is a copy of what was sent so far, so the count after the empty batch has to be asked of
  // the service again.
  const std::vector<CubeHost::ClusterBroadcast> sent = cluster_->Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].projectId, kProjectId);
  EXPECT_EQ(sent[0].opCodes, (std::vector<ULONG>{2, 4}));
  // An empty batch still makes its call; no service is refused.
  EXPECT_EQ(manager_->BroadcastCubeChange(cluster_.Get(), kProjectId, 0, codes, infos, nullptr), S_OK);
  EXPECT_EQ(cluster_->Broadcasts().size(), 2u);
  EXPECT_EQ(manager_->BroadcastCubeChange(nullptr, kProjectId, 2, codes, infos, nullptr), E_INVALIDARG);
}

TEST_F(Fixture, HostileBatchesAreRefusedAndChangeNothing) {
  const ZrBase::SmartPtrI<CubeLookupTable> table = PlaceSender(Sender::kReady);
  // The cube is pooled before the refusals start. Op 2 is a deletion, so a batch applied in spite
  // of its refusal would show as a missing cube in the Pooled check below.
  PooledCube pooled = AddCube(1, {.foreign = true});
  const ZrCOM::ComPtr<CLYRCubeInst> info = RemoteInfo(pooled);
  const GUID definitionId = pooled.cube->GetField(&CubeInfoRecord::definitionId);

  // Sender names that could compose a path elsewhere.
  for (const std::u16string sender : {u"NODE2\\..", u"..", u"a/b", u"", u"NODE2:x"}) {
    EXPECT_EQ(Deliver(2, info.Get(), sender), E_INVALIDARG);
  }
  // Arrays that are missing, or a cube info that is.
  const ULONG code = 2;
  ICLYRCubeInfo* noInfo[] = {nullptr};
  IUnknown* prompts[] = {nullptr};
  ICLYRCubeInfo* infos[] = {static_cast<ICLYRCubeInfo*>(info.Get())};
  // Here the array is given and its only entry is null, which is refused just like a missing
  // array.
  EXPECT_EQ(manager_->hReceiveClusterCubeChange(1, kNode, &code, noInfo, prompts), E_INVALIDARG);
  EXPECT_EQ(manager_->hReceiveClusterCubeChange(1, kNode, &code, infos, nullptr), E_INVALIDARG);
  EXPECT_EQ(manager_->hReceiveClusterCubeChange(1, kNode, nullptr, infos, prompts), E_INVALIDARG);
  // With a count of 0 none of the arrays is needed, so three nulls are accepted.
  EXPECT_EQ(manager_->hReceiveClusterCubeChange(0, kNode, nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(manager_->Pooled(pooled.id));

  // A node that announces a path leaving the UNC root adds no foreign cube,
  // and the batch ends with the composition's code.
  {
    // Only the node info is replaced, under the lock that guards the map; the rest of the entry
    // stays as PlaceSender left it. The block releases the lock before the batch is delivered.
    ClusterFields& fields = Fields(*manager_.Get());
    ZrSynch::CriticalSection::SmartLock hold(fields.clusterLock_);
    fields.clusterMap_[kNode].nodeInfo = ZrCOM::ComPtr<ICLYRClusterNodeInfo>(
        CubeHost::MakeClusterNodeInfo(Host().SharedCalls(), u"\\\\NODE2\\ClusterCube\\..\\..\\..", 3).Get());
  }
  EXPECT_EQ(Deliver(1, info.Get()), E_UNEXPECTED);
  // The cube pooled under this id beforehand is gone too: an announcement that fails at its path
  // does not bring the earlier cube back. The sender's table, checked next, keeps the id all the
  // same.
  EXPECT_FALSE(manager_->Pooled(pooled.id));
  EXPECT_EQ(TableIds(*table, definitionId), std::vector<GUID>{pooled.id});
}

}  // namespace
}  // namespace ClusterTest

namespace ClusterTest {
namespace {

// The host reaches the apply through the admin interface's slot 24.
TEST_F(Fixture, AdminSlot24AppliesTheBatch) {
  PlaceSender(Sender::kReady);
  PooledCube pooled = AddCube(1, {.foreign = true});
  const ZrCOM::ComPtr<CLYRCubeInst> info = RemoteInfo(pooled);
  // The call is made through the interface pointer, so it takes the route the host takes and not
  // the manager's own method. Here the sender is a raw string that may be null, which is refused.
  ICLYRCubeAdmin* admin = static_cast<ICLYRCubeAdmin*>(manager_.Get());
  const ULONG code = 4;
  ICLYRCubeInfo* infos[] = {static_cast<ICLYRCubeInfo*>(info.Get())};
  IUnknown* prompts[] = {nullptr};
  EXPECT_EQ(admin->ReceiveClusterCubeChange(1, nullptr, &code, infos, prompts), E_INVALIDARG);
  EXPECT_EQ(admin->ReceiveClusterCubeChange(1, kNode.c_str(), &code, infos, prompts), S_OK);
  // Op 4 clears the active bit. It is read from the pooled cube and not from the info that was
  // sent, so it shows that the batch reached the pool.
  EXPECT_EQ(pooled.cube->GetStatusWord() & Status::kActive, 0u);
}

}  // namespace
}  // namespace ClusterTest
