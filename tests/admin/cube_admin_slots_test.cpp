// The admin interfaces keep every operation at the slot its callers reach it
// by, and the manager answers both interfaces (the automation one as its
// identity).
#include <gtest/gtest.h>

#include "CubeServer/include/cube_admin_interfaces.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/com/com_object.h"
#include "tests/support/vtable_slot.h"

namespace {

// The bare member pointer compiles only while the interface has one method of that name, which is
// why the later variants carry a 2 (DeleteCube2) instead of being overloads. The stringized name
// is what a failing row prints.
#define NATIVE(name, slot) {#name, SlotOf(&ICLYRCubeAdmin::name), slot}
// The cast picks the overload with exactly this signature, so a changed parameter list stops the
// build here before any slot is compared.
#define AUTOMATION(name, type, slot) {#name, SlotOf(static_cast<type>(&ILYRCubeAdmin::name)), slot}

struct SlotRow {
  // Printed on a mismatch, since two bare slot numbers would not tell which method moved.
  const char* name;
  size_t actual;
  size_t expected;
};

TEST(CubeAdminSlotsTest, EveryNativeOperationSitsAtItsSlot) {
  // Counting starts at 3 because IUnknown's three methods take slots 0 to 2, and the rows run on
  // to 56 without a gap. Callers compiled against this layout call by position: a method inserted
  // before DeleteCube would move it from 7 to 8 and shift every later row too, so new methods
  // belong after the last one.
  const SlotRow rows[] = {
      NATIVE(GetAllCubeInfos, 3), NATIVE(GetCubeInfo, 4), NATIVE(GetCubeInfosByCubeID, 5),
      NATIVE(DeleteAllCubes, 6), NATIVE(DeleteCube, 7), NATIVE(ActivateAllCubes, 8),
      NATIVE(DeactivateAllCubes, 9), NATIVE(ActivateCube, 10), NATIVE(DeactivateCube, 11),
      NATIVE(RefreshCube, 12), NATIVE(UpdateLinkedReports, 13), NATIVE(BackupCubes, 14),
      NATIVE(PersistCube, 15), NATIVE(PageInCube, 16), NATIVE(PageOutCube, 17),
      NATIVE(IncreaseMaxCubeCount, 18), NATIVE(IncreaseMaxCubeMemory, 19), NATIVE(GetGeneralCubeInfo, 20),
      NATIVE(LoadAllCubes, 21), NATIVE(UnloadAllCubes, 22), NATIVE(UpdateClusterMembership, 23),
      NATIVE(ReceiveClusterCubeChange, 24), NATIVE(SetCubeOption, 25), NATIVE(GetCubeInstance, 26),
      NATIVE(FindMatchingCubeInst, 27), NATIVE(GetCubeInstance2, 28), NATIVE(LookupCubeInstID, 29),
      NATIVE(GetCubeQuota, 30), NATIVE(GetCubeQuotaKB, 31), NATIVE(GetUserCubeQuota, 32),
      NATIVE(GetCubeInfosByOwner, 33), NATIVE(DeleteCube2, 34), NATIVE(ActivateCube2, 35),
      NATIVE(DeactivateCube2, 36), NATIVE(RefreshCube2, 37), NATIVE(PersistCube2, 38),
      NATIVE(PageInCube2, 39), NATIVE(PageOutCube2, 40), NATIVE(SearchCubeInfos, 41),
      NATIVE(BulkCubeOp, 42), NATIVE(SetStatisticsSink, 43), NATIVE(RemapAttributes, 44),
      NATIVE(ExportCube, 45), NATIVE(ImportCubes, 46), NATIVE(ProcessCubeReport, 47),
      NATIVE(UpdateCubeInst, 48), NATIVE(GetCubeSizeFromInfoFiles, 49), NATIVE(UpgradeCubesToMultiSource, 50),
      NATIVE(ExportCubeByDefinition, 51), NATIVE(DuplicateAndUpdateCube, 52), NATIVE(DumpCubeHeaders, 53),
      NATIVE(DumpCubeHeaderByDefinition, 54), NATIVE(ReleaseEvaluationUnit, 55), NATIVE(GetCubeDirectory, 56),
  };
  for (const SlotRow& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(CubeAdminSlotsTest, EveryAutomationOperationSitsAtItsSlot) {
  using ByText = HRESULT (ILYRCubeAdmin::*)(BSTR, LONG);
  using None = HRESULT (ILYRCubeAdmin::*)();
  // IDispatch contributes a single method here, GetTypeInfoCount at 3, so the interface's own
  // methods start at 4. With the four methods of the full Windows IDispatch, GetAllCubeInfos would
  // land at 7 instead. Rows that fit neither ByText nor None are written out by hand.
  const SlotRow rows[] = {
      {"GetTypeInfoCount", SlotOf(&IDispatch::GetTypeInfoCount), 3},
      {"GetAllCubeInfos", SlotOf(&ILYRCubeAdmin::GetAllCubeInfos), 4},
      {"GetCubeInfo", SlotOf(&ILYRCubeAdmin::GetCubeInfo), 5},
      {"GetCubeInfosByCubeID", SlotOf(&ILYRCubeAdmin::GetCubeInfosByCubeID), 6},
      AUTOMATION(DeleteAllCubes, None, 7), AUTOMATION(DeleteCube, ByText, 8),
      AUTOMATION(ActivateAllCubes, None, 9), AUTOMATION(DeactivateAllCubes, None, 10),
      AUTOMATION(ActivateCube, ByText, 11), AUTOMATION(DeactivateCube, ByText, 12),
      AUTOMATION(RefreshCube, ByText, 13), AUTOMATION(UpdateLinkedReports, None, 14),
      AUTOMATION(BackupCubes, None, 15), AUTOMATION(PersistCube, ByText, 16),
      AUTOMATION(PageInCube, ByText, 17), AUTOMATION(PageOutCube, ByText, 18),
      {"GetGeneralCubeInfo", SlotOf(&ILYRCubeAdmin::GetGeneralCubeInfo), 19},
      AUTOMATION(LoadAllCubes, None, 20), AUTOMATION(UnloadAllCubes, None, 21),
  };
  // EXPECT rather than ASSERT lets one run list every displaced method, which shows where the
  // shift begins.
  for (const SlotRow& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(CubeAdminSlotsTest, TheManagerAnswersBothAdminInterfacesAndHandsOutItsNativeOne) {
  CComObject<CLYRCubeManager>* created = nullptr;
  ASSERT_EQ(CComObject<CLYRCubeManager>::CreateInstance(&created), S_OK);
  ZrCOM::ComPtr<ICubeManager> manager(static_cast<ICubeManager*>(created));

  // The automation, identity and dispatch pointers below are all queried from this one, as a
  // caller holding just the native interface would do.
  ZrCOM::ComPtr<ICLYRCubeAdmin> native;
  ASSERT_EQ(manager->GetCubeAdmin(native.Receive()), S_OK);
  ASSERT_TRUE(native);
  ZrCOM::ComPtr<ILYRCubeAdmin> automation;
  ASSERT_EQ(native.As(&automation), S_OK);
  ZrCOM::ComPtr<IUnknown> identity;
  ZrCOM::ComPtr<IDispatch> dispatch;
  ASSERT_EQ(native.As(&identity), S_OK);
  ASSERT_EQ(native.As(&dispatch), S_OK);
  // COM requires every query for IUnknown on an object to give the same pointer. The manager has
  // several interface bases, so this pins which of them supplies it.
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(automation.Get()));
  EXPECT_EQ(static_cast<IUnknown*>(dispatch.Get()), static_cast<IUnknown*>(automation.Get()));
  // The null out-pointer goes unreported: the method answers E_NOTIMPL whatever it is given, while
  // GetCubeAdmin below does check its argument.
  EXPECT_EQ(automation->GetTypeInfoCount(nullptr), E_NOTIMPL);
  EXPECT_EQ(manager->GetCubeAdmin(nullptr), E_POINTER);
}

}  // namespace
