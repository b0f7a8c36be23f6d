// Every admin slot, native and automation, runs its operation with exactly
// the arguments it should: the spy manager records the operations a slot
// reaches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CubeServer/include/general_cube_info_interfaces.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_admin_fixture.h"

namespace CubeAdminTest {
namespace {

// Runs tables of slot calls against the native and the automation admin interface and compares the
// HRESULT and the recorded operations of each call. The constructor pools one cube and labels its
// definition, so that a row can name both as fixed text: c1 for the instance, d1 for the
// definition. Check drops the old record, makes the call, then takes the new record, which keeps
// the rows independent of each other. The last test covers slots that store or forward a value; it
// reads the spy's fields and the host's call log instead of the operation record.
class CubeAdminDispatchTest : public Fixture {
 protected:
  CubeAdminDispatchTest() {
    cube_ = AddNamedCube(1, CubeState{});
    // The definition id is read from the pooled cube's own record, so the slots called with it
    // address a cube that is really in the pool.
    definition_ = cube_.cube->GetField(&CubeInfoRecord::definitionId);
    spy_->names[definition_] = "d1";
  }

  // One slot call and what it must cause. The call is a lambda because it has to run inside Check,
  // after the old record is gone. `calls` lists the operations in the order they must occur, and
  // an empty list demands that none is reached. `result` defaults to S_OK, so a row names a code
  // when it expects another one.
  struct Row {
    const char* slot;
    std::function<HRESULT()> call;
    std::vector<std::string> calls;
    HRESULT result = S_OK;
  };

  void Check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      // The result is dropped on purpose: this empties the record of what the setup or the row
      // before left in it.
      TakeCalls();
      EXPECT_EQ(row.call(), row.result) << row.slot;
      // Taken after the call above has returned; the vectors compare element by element, so an
      // extra, missing or reordered operation fails the row. EXPECT lets the remaining rows run.
      EXPECT_EQ(TakeCalls(), row.calls) << row.slot;
    }
  }

  PooledCube cube_;
  GUID definition_{};
};

TEST_F(CubeAdminDispatchTest, EveryNativeSlotRunsItsOperationWithItsArguments) {
  ICLYRCubeAdmin& admin = Native();
  const GUID id = cube_.id;
  const GUID d = definition_;
  // Any COM object serves as the request context the slots hand on.
  IUnknown* const context = Host().Units()->Unknown();
  // The lambdas capture these pointers by reference and run as late as Check at the end of the
  // test, so they must stay in scope until then. Several rows receive into the same pointer.
  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  ZrCOM::ComPtr<ICLYRReportInstance> instance;
  // The scope argument picks the path. DeleteCube(id, 2, false) takes an instance id and reaches
  // DeleteCubeInst c1, while DeleteCube(d, 0, false) takes a definition id and becomes CubeOp d1
  // with op=1. Refreshing an instance is the exception: RefreshCube(id, 2, context) submits a job
  // for the definition d1. The instance rows of the slots ending in 2 show "user value" where the
  // plain slots show "null null".
  const std::vector<Row> rows = {
      {"3 GetAllCubeInfos", [&] { return admin.GetAllCubeInfos(0, 1, -1, infos.Receive()); },
       {"PoolOp 13 1", "RequestBackup", "CubeIndexCheck"}},
      {"5 GetCubeInfosByCubeID", [&] { return admin.GetCubeInfosByCubeID(d, 0, infos.Receive()); },
       {"CubeOp d1 op=5 collection=1 context=0 selector=none"}},
      {"6 DeleteAllCubes", [&] { return admin.DeleteAllCubes(); }, {"PoolOp 1 1"}},
      {"7 DeleteCube, one instance", [&] { return admin.DeleteCube(id, 2, false); },
       {"DeleteCubeInst c1 announce=1 null null"}},
      {"7 DeleteCube, the cube", [&] { return admin.DeleteCube(d, 0, false); },
       {"CubeOp d1 op=1 collection=0 context=0 selector=none"}},
      {"8 ActivateAllCubes", [&] { return admin.ActivateAllCubes(); }, {"PoolOp 10 1"}},
      {"9 DeactivateAllCubes", [&] { return admin.DeactivateAllCubes(); }, {"PoolOp 11 1"}},
      {"10 ActivateCube", [&] { return admin.ActivateCube(id, 2); }, {"ActivateCubeInst c1 null null"}},
      {"10 ActivateCube, the cube", [&] { return admin.ActivateCube(d, 1); },
       {"CubeOp d1 op=10 collection=0 context=0 selector=none"}},
      {"11 DeactivateCube", [&] { return admin.DeactivateCube(id, 2); },
       {"DeactivateCubeInst c1 announce=1 null null"}},
      {"11 DeactivateCube, the cube", [&] { return admin.DeactivateCube(d, 0); },
       {"CubeOp d1 op=11 collection=0 context=0 selector=none"}},
      {"12 RefreshCube", [&] { return admin.RefreshCube(id, 2, context); },
       {"hSubmitCubeRefreshJob d1 text=none context=1"}},
      {"12 RefreshCube, the cube", [&] { return admin.RefreshCube(d, 0, context); },
       {"CubeOp d1 op=8 collection=0 context=1 selector=none"}},
      {"12 RefreshCube without context", [&] { return admin.RefreshCube(id, 2, nullptr); }, {}, E_INVALIDARG},
      {"13 UpdateLinkedReports", [&] { return admin.UpdateLinkedReports(context); },
       {"LKUPOp 8 1 context=1 filter=none"}},
      {"14 BackupCubes", [&] { return admin.BackupCubes(); }, {"BackupCache skipPersist=0"}},
      {"15 PersistCube, the cube", [&] { return admin.PersistCube(d, 0); },
       {"CubeOp d1 op=9 collection=0 context=0 selector=none"}},
      {"16 PageInCube", [&] { return admin.PageInCube(id, 2); },
       {"PageInCubeInst c1 out=0 swap=1 startList=0 null null"}},
      {"16 PageInCube, the cube", [&] { return admin.PageInCube(d, 0); },
       {"CubeOp d1 op=4 collection=0 context=0 selector=none"}},
      {"17 PageOutCube", [&] { return admin.PageOutCube(id, 2); }, {"PageOutCubeInst c1 null null"}},
      {"17 PageOutCube, the cube", [&] { return admin.PageOutCube(d, 0); },
       {"CubeOp d1 op=6 collection=0 context=0 selector=none"}},
      {"21 LoadAllCubes", [&] { return admin.LoadAllCubes(); }, {"PoolOp 4 1"}},
      {"22 UnloadAllCubes", [&] { return admin.UnloadAllCubes(); }, {"PoolOp 6 1"}},
      {"26 GetCubeInstance", [&] { return admin.GetCubeInstance(id, kValue, instance.Receive()); },
       {"GetCubeInst c1 value stats=0 options=0 code=0"}},
      {"28 GetCubeInstance2", [&] { return admin.GetCubeInstance2(id, kValue, nullptr, instance.Receive()); },
       {"GetCubeInst c1 value stats=0 options=524288 code=0"}},
      {"33 GetCubeInfosByOwner", [&] { return admin.GetCubeInfosByOwner(kUser, infos.Receive()); },
       {"PoolOp 13 1", "RequestBackup", "CubeIndexCheck"}},
      {"34 DeleteCube2", [&] { return admin.DeleteCube2(id, 2, false, kUser, true, kValue); },
       {"DeleteCubeInst c1 announce=1 user value"}},
      {"35 ActivateCube2", [&] { return admin.ActivateCube2(id, 2, kUser, true, kValue); },
       {"ActivateCubeInst c1 user value"}},
      {"36 DeactivateCube2", [&] { return admin.DeactivateCube2(id, 2, kUser, true, kValue); },
       {"DeactivateCubeInst c1 announce=1 user value"}},
      {"37 RefreshCube2", [&] { return admin.RefreshCube2(d, 0, context, kUser, true); },
       {"CubeOp d1 op=8 collection=0 context=1 selector=none"}},
      {"39 PageInCube2", [&] { return admin.PageInCube2(id, 2, kUser, true, kValue); },
       {"PageInCubeInst c1 out=0 swap=1 startList=0 user value"}},
      {"40 PageOutCube2", [&] { return admin.PageOutCube2(id, 2, kUser, true, kValue); },
       {"PageOutCubeInst c1 user value"}},
  };
  // GetAllCubeInfos and GetCubeInfosByOwner must record the same three operations in the same
  // order. RefreshCube with a null context must fail with E_INVALIDARG before any operation is
  // recorded. GetCubeInstance and GetCubeInstance2 differ in the options they pass: 0 against
  // 524288 (0x80000).
  Check(rows);
}

TEST_F(CubeAdminDispatchTest, EveryAutomationSlotRunsItsNativeSlotAndHandsOutTheAutomationForm) {
  ILYRCubeAdmin& admin = Automation();
  // Automation slots take ids as text, so the same two ids are converted once here; the Bstr
  // objects keep the strings alive while the rows use Get().
  const ZrCOM::Bstr id = Text(cube_.id);
  const ZrCOM::Bstr d = Text(definition_);
  // Text that gives no id: the slots must answer E_INVALIDARG, as they do for a null BSTR, and
  // reach no operation.
  const ZrCOM::Bstr bad(u"not a cube id");
  ZrCOM::ComPtr<ILYRCubeInfos> infos;
  ZrCOM::ComPtr<ILYRCubeInfo> info;
  ZrCOM::ComPtr<ILYRGeneralCubeInfo> general;
  // Slot numbers differ from the native table: DeleteCube is 8 here and 7 there. RefreshCube and
  // UpdateLinkedReports, which take no context in this interface, answer E_NOTIMPL. PersistCube
  // records BackupCache skipPersist=1 after its own operation, and does so even when the cube is
  // missing; the caller still gets KPL_CUBEENTRY_NOT_FOUND2 from the first step.
  const std::vector<Row> rows = {
      {"3 dispatch base", [&] { return admin.GetTypeInfoCount(nullptr); }, {}, E_NOTIMPL},
      {"4 GetAllCubeInfos", [&] { return admin.GetAllCubeInfos(0x3000, 1, -1, infos.Receive()); },
       {"PoolOp 13 1", "RequestBackup", "CubeIndexCheck"}},
      {"5 GetCubeInfo", [&] { return admin.GetCubeInfo(id.Get(), 0, info.Receive()); }, {}},
      {"5 GetCubeInfo, bad id", [&] { return admin.GetCubeInfo(bad.Get(), 0, info.Receive()); }, {}, E_INVALIDARG},
      {"6 GetCubeInfosByCubeID", [&] { return admin.GetCubeInfosByCubeID(d.Get(), 0, infos.Receive()); },
       {"CubeOp d1 op=5 collection=1 context=0 selector=none"}},
      {"7 DeleteAllCubes", [&] { return admin.DeleteAllCubes(); }, {"PoolOp 1 1"}},
      {"8 DeleteCube", [&] { return admin.DeleteCube(id.Get(), 2); }, {"DeleteCubeInst c1 announce=1 null null"}},
      {"8 DeleteCube, bad id", [&] { return admin.DeleteCube(bad.Get(), 2); }, {}, E_INVALIDARG},
      {"8 DeleteCube, null id", [&] { return admin.DeleteCube(nullptr, 2); }, {}, E_INVALIDARG},
      {"9 ActivateAllCubes", [&] { return admin.ActivateAllCubes(); }, {"PoolOp 10 1"}},
      {"10 DeactivateAllCubes", [&] { return admin.DeactivateAllCubes(); }, {"PoolOp 11 1"}},
      {"11 ActivateCube", [&] { return admin.ActivateCube(id.Get(), 2); }, {"ActivateCubeInst c1 null null"}},
      {"12 DeactivateCube", [&] { return admin.DeactivateCube(d.Get(), 0); },
       {"CubeOp d1 op=11 collection=0 context=0 selector=none"}},
      {"13 RefreshCube", [&] { return admin.RefreshCube(id.Get(), 2); }, {}, E_NOTIMPL},
      {"14 UpdateLinkedReports", [&] { return admin.UpdateLinkedReports(); }, {}, E_NOTIMPL},
      {"15 BackupCubes", [&] { return admin.BackupCubes(); }, {"BackupCache skipPersist=0"}},
      {"16 PersistCube", [&] { return admin.PersistCube(d.Get(), 0); },
       {"CubeOp d1 op=9 collection=0 context=0 selector=none", "BackupCache skipPersist=1"}},
      {"16 PersistCube, missing cube",
       [&] { return admin.PersistCube(ZrCOM::Bstr(ZrBase::Guid2RegistryString(kValue)).Get(), 2); },
       {"BackupCache skipPersist=1"}, KPL_CUBEENTRY_NOT_FOUND2},
      {"17 PageInCube", [&] { return admin.PageInCube(id.Get(), 2); },
       {"PageInCubeInst c1 out=0 swap=1 startList=0 null null"}},
      {"18 PageOutCube", [&] { return admin.PageOutCube(id.Get(), 2); }, {"PageOutCubeInst c1 null null"}},
      {"19 GetGeneralCubeInfo", [&] { return admin.GetGeneralCubeInfo(general.Receive()); }, {}},
      {"20 LoadAllCubes", [&] { return admin.LoadAllCubes(); }, {"PoolOp 4 1"}},
      {"21 UnloadAllCubes", [&] { return admin.UnloadAllCubes(); }, {"PoolOp 6 1"}},
  };
  Check(rows);

  // The results come in their automation forms.
  ASSERT_EQ(admin.GetAllCubeInfos(0, 1, -1, infos.Receive()), S_OK);
  // The fixture pooled one cube, so both the listing and the general info must count 1.
  LONG count = 0;
  ASSERT_TRUE(infos);
  EXPECT_EQ(infos->Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(admin.GetCubeInfo(id.Get(), 0, info.Receive()), S_OK);
  ZrCOM::ComPtr<ICLYRCubeInfo> native;
  ASSERT_TRUE(info);
  // The automation object is asked for its native interface, whose GetID gives a GUID that can be
  // compared with the pooled cube's id directly.
  ASSERT_EQ(info.As(&native), S_OK);
  GUID got{};
  EXPECT_EQ(native->GetID(&got), S_OK);
  EXPECT_EQ(got, cube_.id);
  ASSERT_EQ(admin.GetGeneralCubeInfo(general.Receive()), S_OK);
  ASSERT_TRUE(general);
  EXPECT_EQ(general->get_CubeCount(&count), S_OK);
  EXPECT_EQ(count, 1);
}

// These slots are checked by their effect: what they store is read back from the spy, and what
// they forward is looked up in the host's call log.
TEST_F(CubeAdminDispatchTest, TheSlotsThatHoldStateKeepWhatTheyAreGiven) {
  ICLYRCubeAdmin& admin = Native();
  EXPECT_EQ(admin.SetCubeOption(0x11), S_OK);
  EXPECT_EQ(spy_->optionWord_, 0x11u);

  auto sink = CubeHost::MakeHostObject<CubeHost::StatisticsSink>(Host().SharedCalls());
  EXPECT_EQ(admin.SetStatisticsSink(sink->Unknown()), S_OK);
  EXPECT_EQ(admin.SetStatisticsSink(nullptr), S_OK);  // keeps the sink
  // Compares IUnknown pointers, which identify a COM object, so this proves that the null call
  // replaced nothing.
  EXPECT_EQ(spy_->statisticsSink_.Get(), sink->Unknown());

  BSTR directory = nullptr;
  EXPECT_EQ(admin.GetCubeDirectory(&directory), S_OK);
  EXPECT_EQ(ZrCOM::BstrView(directory), env_.Folder());
  // The caller owns the returned BSTR. It is freed after the comparison because BstrView reads the
  // string's own memory.
  SysFreeString(directory);
  EXPECT_EQ(admin.GetCubeDirectory(nullptr), E_POINTER);

  // Slot 55 hands its third value to the processing unit with the first
  // reserved unit; without processing units it answers 0 as well.
  EXPECT_EQ(admin.ReleaseEvaluationUnit(7, 8, 9), S_OK);
  // From here on a processing unit service is present, so the same call has to reach it instead of
  // just answering S_OK.
  spy_->evaluationUnits_ = ZrCOM::ComPtr<ICLYREvaluationUnitService>(Host().Units());
  // 41 differs from the arguments 7, 8 and 9, so the logged text shows which value came from
  // where.
  spy_->firstUnit_ = 41;
  // Clears what the setup logged, so that the count below covers the one call that follows.
  Host().Calls().ClearLog();
  EXPECT_EQ(admin.ReleaseEvaluationUnit(7, 8, 9), S_OK);
  // Without this count the loop below could find no matching record and pass without comparing
  // anything.
  ASSERT_EQ(Host().Calls().CountOf(ICLYREvaluationUnitService::kName, 4), 1u);
  for (const CubeHost::HostCallRecord& call : Host().Calls().Calls()) {
    if (call.interfaceName == ICLYREvaluationUnitService::kName && call.operation == 4) {
      // 41 is the first reserved unit and 9 the slot's third argument; 7 and 8 are not handed on.
      EXPECT_EQ(call.arguments, "41, 2, 9");
    }
  }
}

}  // namespace
}  // namespace CubeAdminTest
