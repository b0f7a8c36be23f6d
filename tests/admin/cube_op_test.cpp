// CubeOp over the instances of one cube, wherever their look-up entries are:
// this node's table, the table kept for another node, both or neither. The
// spy records the actions and the broadcasts; the tables show what the walk
// erased.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/tables/hash_table_counted.h"
#include "host/user_session.h"
#include "tests/support/cube_admin_fixture.h"

namespace CubeAdminTest {
namespace {

constexpr GUID kVersion1 = ZrCOM::MakeGuid("B1000000-0000-4000-8000-000000000001");
constexpr GUID kVersion2 = ZrCOM::MakeGuid("B1000000-0000-4000-8000-000000000002");

enum class Placement { kLocal, kRemote, kBoth, kNeither };

class CubeOpTest : public Fixture {
 protected:
  CubeOpTest() {
    spy_->realCubeOp = true;
    local_ = MakeCounted<CubeLookupTable>(8, 3, nullptr);
    remote_ = MakeCounted<CubeLookupTable>(8, 3, nullptr);
    spy_->lookupTable_ = local_;
    spy_->names[kDefinition] = "def";
  }

  // Empties the pool, the names and both tables, for the next case.
  void TearDownCubes() {
    manager_->poolTable_->Reset();
    manager_->cubeNames_.Clear();
    local_->Reset();
    remote_->Reset();
    ZrSynch::CriticalSection::SmartLock hold(spy_->clusterLock_);
    spy_->clusterMap_.clear();
  }

  // The cube's instance `n` enters `table` under the definition, with its
  // own level-1 key.
  static void Enter(CubeLookupTable& table, const GUID& cubeId, int32_t n) {
    if (ZrBase::AttachPtr(table.Find(kDefinition)).Get() == nullptr) {
      table.Insert(MakeCounted<CubeLKUPItem>(kDefinition).Get(), kDefinition);
    }
    auto bucket = table.LockBucketOf(kDefinition);
    ZrBase::SmartPtrI<CubeLKUPL1Item>& level1 = bucket.Get(kDefinition)->Entries()[CLYRReportCacheL2MapKey()];
    if (!level1) level1 = MakeCounted<CubeLKUPL1Item>();
    level1->Entries().emplace(CubeLKUPL1Key({n}, {}), cubeId);
  }
  // The cube ids under the definition in `table`.
  static std::vector<GUID> Entries(CubeLookupTable& table) {
    std::vector<GUID> ids;
    auto bucket = table.LockBucketOf(kDefinition);
    const CubeLKUPItem* item = bucket.Get(kDefinition);
    if (item == nullptr) return ids;
    for (const auto& [level2, level1] : item->Entries()) {
      for (const auto& [key, id] : level1->Entries()) ids.push_back(id);
    }
    return ids;
  }

  // Two instances of the cube: c1 on this node, c2 a foreign cube of node2,
  // entered per `placement` (kBoth: c1 locally, c2 in node2's table).
  void Place(Placement placement) {
    c1_ = AddNamedCube(1, CubeState{});
    c2_ = AddNamedCube(2, CubeState{.foreign = true});
    c1_.cube->SetField(&CubeInfoRecord::definitionVersionId, kVersion1);
    c2_.cube->SetField(&CubeInfoRecord::definitionVersionId, kVersion2);
    cluster_ = JoinCluster(1);
    {
      ZrSynch::CriticalSection::SmartLock hold(spy_->clusterLock_);
      spy_->clusterMap_[u"node2"].lookupTable = remote_;
    }
    switch (placement) {
      case Placement::kLocal:
        Enter(*local_, c1_.id, 1);
        Enter(*local_, c2_.id, 2);
        break;
      case Placement::kRemote:
        Enter(*remote_, c1_.id, 1);
        Enter(*remote_, c2_.id, 2);
        break;
      case Placement::kBoth:
        Enter(*local_, c1_.id, 1);
        Enter(*remote_, c2_.id, 2);
        break;
      case Placement::kNeither:
        break;
    }
    TakeCalls();
  }

  ZrBase::SmartPtrI<CubeLookupTable> local_;
  ZrBase::SmartPtrI<CubeLookupTable> remote_;
  ZrCOM::ComPtr<CubeHost::ClusterService> cluster_;
  PooledCube c1_;
  PooledCube c2_;
};

struct OpRow {
  const char* name;
  ULONG op;
  Placement placement;
  HRESULT result;
  std::vector<std::string> calls;  // the spy's records after the CubeOp itself
};

TEST_F(CubeOpTest, EachOperationActsOnTheInstancesOfTheTablesItReaches) {
  using P = Placement;
  const std::vector<OpRow> rows = {
      {"delete, local", 1, P::kLocal, S_OK,
       {"DeleteCubeInst c1 announce=0 null null", "DeleteCubeInst c2 announce=0 null null", "Broadcast 2:c1 2:c2"}},
      {"delete, remote", 1, P::kRemote, S_OK,
       {"DeleteCubeInst c1 announce=0 null null", "DeleteCubeInst c2 announce=0 null null", "Broadcast 2:c1 2:c2"}},
      {"delete, both", 1, P::kBoth, S_OK,
       {"DeleteCubeInst c1 announce=0 null null", "Broadcast 2:c1", "DeleteCubeInst c2 announce=0 null null",
        "Broadcast 2:c2"}},
      {"delete, neither", 1, P::kNeither, KPL_CUBEENTRY_NOT_FOUND, {}},
      // Page-in, persist and the local collection never reach node tables.
      {"page in, local", 4, P::kLocal, S_OK,
       {"PageInCubeInst c1 out=0 swap=1 startList=0 null null", "PageInCubeInst c2 out=0 swap=1 startList=0 null null"}},
      {"page in, remote", 4, P::kRemote, KPL_CUBEENTRY_NOT_FOUND, {}},
      {"page in, both", 4, P::kBoth, S_OK, {"PageInCubeInst c1 out=0 swap=1 startList=0 null null"}},
      {"page out, both", 6, P::kBoth, S_OK, {"PageOutCubeInst c1 null null", "PageOutCubeInst c2 null null"}},
      {"activate, remote", 10, P::kRemote, S_OK,
       {"ActivateCubeInst c1 null null", "ActivateCubeInst c2 null null", "Broadcast 3:c1 3:c2"}},
      {"activate, both", 10, P::kBoth, S_OK,
       {"ActivateCubeInst c1 null null", "Broadcast 3:c1", "ActivateCubeInst c2 null null", "Broadcast 3:c2"}},
      {"deactivate, local", 11, P::kLocal, S_OK,
       {"DeactivateCubeInst c1 announce=0 null null", "DeactivateCubeInst c2 announce=0 null null",
        "Broadcast 4:c1 4:c2"}},
      {"deactivate, neither", 11, P::kNeither, KPL_CUBEENTRY_NOT_FOUND, {}},
      {"no action, local", 15, P::kLocal, E_UNEXPECTED, {}},
      {"no action, remote", 15, P::kRemote, KPL_CUBEENTRY_NOT_FOUND, {}},
      {"unknown op, both", 99, P::kBoth, E_UNEXPECTED, {}},
  };
  for (const OpRow& row : rows) {
    SCOPED_TRACE(row.name);
    TearDownCubes();
    Place(row.placement);
    EXPECT_EQ(spy_->CubeOp(kDefinition, row.op, nullptr, nullptr, nullptr), row.result);
    std::vector<std::string> calls = TakeCalls();
    ASSERT_FALSE(calls.empty());
    calls.erase(calls.begin());  // the CubeOp itself
    EXPECT_EQ(calls, row.calls);
  }
}

TEST_F(CubeOpTest, TheCollectionGathersLocalAndForeignInstances) {
  for (const auto& [op, placement, expected] :
       {std::tuple{CubeOpCode::kCollectInfos, Placement::kBoth, 2u},
        std::tuple{CubeOpCode::kCollectLocalInfos, Placement::kBoth, 1u},
        std::tuple{CubeOpCode::kCollectInfos, Placement::kRemote, 2u}}) {
    TearDownCubes();
    Place(placement);
    CComObject<ZrCOMShared::CLYRCubeInfos>* created = nullptr;
    ASSERT_EQ(ZrCOMShared::CLYRCubeInfos::Create(&created), S_OK);
    auto infos = ZrCOM::ComPtr<ICLYRCubeInfos>::Attach(static_cast<ICLYRCubeInfos*>(created));
    EXPECT_EQ(spy_->CubeOp(kDefinition, op, infos.Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(IdsOf(infos.Get()).size(), expected) << op;
  }
}

TEST_F(CubeOpTest, ADeleteWithAVersionKeepsThatVersionAndAnnouncesTheOthersOnce) {
  Place(Placement::kLocal);
  EXPECT_EQ(spy_->CubeOp(kDefinition, CubeOpCode::kDelete, nullptr, nullptr, &kVersion1), S_OK);
  const std::vector<std::string> expected = {"CubeOp def op=1 collection=0 context=0 selector=" + spy_->Name(kVersion1),
                                             "DeleteCubeInst c2 announce=0 null null", "Broadcast 2:c2"};
  EXPECT_EQ(TakeCalls(), expected);
  EXPECT_EQ(Entries(*local_), std::vector<GUID>{c1_.id});
}

TEST_F(CubeOpTest, AFailedDeletionPutsItsEntryBackAndTheFirstFailureWins) {
  Place(Placement::kBoth);
  spy_->answers[c1_.id] = E_ACCESSDENIED;
  EXPECT_EQ(spy_->CubeOp(kDefinition, CubeOpCode::kDelete, nullptr, nullptr, nullptr), E_ACCESSDENIED);
  // c1 stays reachable; c2 (deleted) was announced, c1 was not.
  EXPECT_EQ(Entries(*local_), std::vector<GUID>{c1_.id});
  EXPECT_TRUE(Entries(*remote_).empty());
  const std::vector<std::string> calls = TakeCalls();
  EXPECT_EQ(calls.back(), "Broadcast 2:c2");
}

TEST_F(CubeOpTest, AnEntryWhoseCubeLeftThePoolIsErased) {
  Place(Placement::kLocal);
  manager_->poolTable_->Remove(c2_.id, nullptr);
  EXPECT_EQ(spy_->CubeOp(kDefinition, CubeOpCode::kActivate, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Entries(*local_), std::vector<GUID>{c1_.id});
  manager_->poolTable_->Remove(c1_.id, nullptr);
  EXPECT_EQ(spy_->CubeOp(kDefinition, CubeOpCode::kActivate, nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(Entries(*local_).empty());
}

// The cube source's listing of one cube: every instance without a caller;
// for a caller only the instances whose locale list holds the caller's
// locale (an empty list serves every locale).
TEST_F(CubeOpTest, TheCubeSourceListsTheInstancesThatServeTheCaller) {
  Place(Placement::kBoth);
  c1_.cube->SetField(&CubeInfoRecord::localeIds, std::set<int32_t>{1033});
  c2_.cube->SetField(&CubeInfoRecord::localeIds, std::set<int32_t>{1031, 2052});
  const ZrCOM::Bstr definition = Text(kDefinition);
  ZrCOM::ComPtr<ILYRCubeInfos> infos;
  ASSERT_EQ(spy_->GetCubeInfos(definition.Get(), nullptr, infos.Receive()), S_OK);
  ZrCOM::ComPtr<ICLYRCubeInfos> native;
  ASSERT_TRUE(infos);
  ASSERT_EQ(infos.As(&native), S_OK);
  EXPECT_EQ(IdsOf(native.Get()).size(), 2u);

  CubeHost::UserSessionFields fields;
  fields.userId = kUser;
  fields.projectLocales[{CubeOpsTest::kProjectId, UserSessionValue::kLocaleKindListing}] = 1031;
  auto session = CubeHost::MakeHostObject<CubeHost::UserSession>(Host().SharedCalls(), fields);
  ASSERT_EQ(spy_->GetCubeInfos(definition.Get(), session->Unknown(), infos.Receive()), S_OK);
  ASSERT_TRUE(infos);
  ASSERT_EQ(infos.As(&native), S_OK);
  EXPECT_EQ(IdsOf(native.Get()), std::vector<GUID>{c2_.id});

  c1_.cube->SetField(&CubeInfoRecord::localeIds, std::set<int32_t>{});
  ASSERT_EQ(spy_->GetCubeInfos(definition.Get(), session->Unknown(), infos.Receive()), S_OK);
  ASSERT_EQ(infos.As(&native), S_OK);
  EXPECT_EQ(IdsOf(native.Get()).size(), 2u);

  const ZrCOM::Bstr bad(u"not an id");
  EXPECT_EQ(spy_->GetCubeInfos(bad.Get(), nullptr, infos.Receive()), E_INVALIDARG);
}

TEST_F(CubeOpTest, ANotInitialisedManagerIsReported) {
  manager_->SetInitialised(false);
  EXPECT_EQ(spy_->CubeOp(kDefinition, CubeOpCode::kActivate, nullptr, nullptr, nullptr),
            KPL_CUBEMANANGER_NOT_INITIALIZED);
  manager_->SetInitialised(true);
}

}  // namespace
}  // namespace CubeAdminTest
