/*
 * Checks which manager operation a report instance leads to, and which state and code come back. A
 * table drives ProcessReportInstance with a state, an execution type and a prepared manager
 * result, then reads the instance's state and the fake manager's call log. Two further tests cover
 * the edges: null arguments, a server without a manager, and a job that wraps the instance or has
 * none.
 */
#include <gtest/gtest.h>

#include "CubeServer/include/status_codes.h"
#include "host/host.h"
#include "tests/support/component_fake_manager.h"
#include "tests/support/component_fixture.h"
#include "tests/support/component_server.h"

namespace {

using namespace ComponentTest;
namespace RI = ReportInstanceValue;

// One case of the dispatch: the first fields set up the instance and the manager, the rest say
// what must be seen afterwards. With state 0x1005, execution type 7 updates the cube with the
// instance itself, while type 8 works with its inner instance.
struct DispatchRow {
  const char* name;
  LONG state;
  LONG executionType;
  FakeManagerBehaviour manager;
  HRESULT executionTypeFailure;  // operation 54 answers this when negative
  HRESULT expected;
  LONG stateAfter;               // 0: no state was set
  const char* managerOperation;  // what the manager was asked, or null
  bool onInner;                  // asked with the inner instance
  LONG option;                   // the publish option passed
};

// The rows also fix when the state changes. A failing ProcessCubeReport or UpdateCubeInst still
// leaves the new state set and its code is returned, but a failing CopyReportObjects leaves 0x1005
// in place.
TEST(CubeServerDispatchTest, StateCodeExecutionTypeAndManagerResultGiveNewStateAndCode) {
  const DispatchRow rows[] = {
      {"other state", 0x1003, 7, {}, S_OK, E_UNEXPECTED, 0, nullptr, false, 0},
      {"cube wanted", 0x1004, 7, {}, S_OK, S_OK, RI::kStateCubeProcessed, "ProcessCubeReport", false, 0},
      {"cube wanted, manager fails", 0x1004, 7, {.processCubeReport = KPL_CUBE_EXECUTING_CUBE}, S_OK,
       KPL_CUBE_EXECUTING_CUBE, RI::kStateCubeProcessed, "ProcessCubeReport", false, 0},
      {"cube report executed", 0x1005, 7, {}, S_OK, S_OK, RI::kStateCubeUpdated, "UpdateCubeInst", false, 0},
      {"cube report executed, manager fails", 0x1005, 7, {.updateCubeInst = KPL_UPDATE_CUBE_FAILED}, S_OK,
       KPL_UPDATE_CUBE_FAILED, RI::kStateCubeUpdated, "UpdateCubeInst", false, 0},
      {"view report executed", 0x1005, 8, {}, S_OK, S_OK, RI::kStateCubeUpdated, "UpdateCubeInst", true, 1},
      {"view report, copy fails", 0x1005, 8, {.copyReportObjects = E_OUTOFMEMORY}, S_OK, E_OUTOFMEMORY, 0,
       "CopyReportObjects", true, 4},
      {"execution type unreadable", 0x1005, 7, {}, E_ACCESSDENIED, E_ACCESSDENIED, 0, nullptr, false, 0},
  };
  ScopedRegisteredModule module;
  for (const DispatchRow& row : rows) {
    SCOPED_TRACE(row.name);
    CubeHost::Host host;
    // Must be in place before Init, because that is when the server has its manager made.
    ScopedFakeManagerFactory factory(row.manager);
    auto server = MakeComponent<CubeServerObject>();
    ASSERT_EQ(Native(server.Get())->Init(host.Root(), 47, nullptr), S_OK);

    auto instance = host.MakeReportInstance(InstanceSpec(row.state, row.executionType, 1));
    // The inner instance is in state 0x1005 in every row, so a state set on the wrong object would
    // show up in the check on it below.
    auto inner = host.MakeReportInstance(InstanceSpec(0x1005));
    instance->SetInnerInstance(inner.Get());
    if (FAILED(row.executionTypeFailure)) host.Calls().Fail(ICLYRReportInstance::kName, 54, row.executionTypeFailure);
    // Drops the calls made by Init and by the setup, so the count of operation 149 covers the
    // dispatch alone.
    host.Calls().ClearLog();

    EXPECT_EQ(server->ProcessReportInstance(instance.Get()), row.expected);
    EXPECT_EQ(host.Calls().CountOf(ICLYRReportInstance::kName, 149), row.stateAfter ? 1u : 0u);
    // With stateAfter 0 the instance must still have the state it began with: the row with 0x1003
    // expects 0x1003 again.
    EXPECT_EQ(instance->StateCode(), row.stateAfter ? row.stateAfter : row.state);
    EXPECT_EQ(inner->StateCode(), 0x1005);  // only the handed instance gets a state

    const auto manager = factory.Created().at(0);
    const auto calls = manager->Calls();
    const FakeManagerCall* asked = nullptr;
    for (const auto& call : calls) {
      // There is no break, so the last matching call is the one kept. The pointer leads into
      // calls, which lives until the end of the row.
      if (row.managerOperation && call.operation == row.managerOperation) asked = &call;
    }
    if (row.managerOperation == nullptr) {
      EXPECT_EQ(calls.size(), 1u);  // Init only
      continue;
    }
    ASSERT_NE(asked, nullptr);
    // Compares identity, not content: for the view report rows the manager must have been given
    // the inner object itself.
    EXPECT_EQ(asked->instance, static_cast<ICLYRReportInstance*>(row.onInner ? inner.Get() : instance.Get()));
    EXPECT_EQ(asked->value, row.option);
  }
}

TEST(CubeServerDispatchTest, NullInstanceIsFineAndNoManagerIsNotInitialised) {
  ScopedRegisteredModule module;
  CubeHost::Host host;
  auto server = MakeComponent<CubeServerObject>();
  // A null instance is accepted even before Init, so this check comes ahead of the one for a
  // manager.
  EXPECT_EQ(server->ProcessReportInstance(nullptr), S_OK);
  auto instance = host.MakeReportInstance(InstanceSpec(0x1004));
  EXPECT_EQ(server->ProcessReportInstance(instance.Get()), LYRCOM_E_NOTINITIALIZED);
  EXPECT_EQ(instance->StateCode(), 0x1004);
}

TEST(CubeServerDispatchTest, ProcessTakesTheJobsReportInstance) {
  ScopedRegisteredModule module;
  CubeHost::Host host;
  ScopedFakeManagerFactory factory;
  auto server = MakeComponent<CubeServerObject>();
  auto instance = host.MakeReportInstance(InstanceSpec(0x1004));
  auto job = host.MakeJob(instance.Get());
  // The null job is refused first, although the server is not initialised either. With a real job
  // the missing manager decides the code.
  EXPECT_EQ(server->Process(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(server->Process(nullptr, job.Get()), LYRCOM_E_NOTINITIALIZED);
  ASSERT_EQ(Native(server.Get())->Init(host.Root(), 47, nullptr), S_OK);
  EXPECT_EQ(server->Process(nullptr, job.Get()), S_OK);
  EXPECT_EQ(instance->StateCode(), RI::kStateCubeProcessed);
  auto empty = host.MakeJob(nullptr);
  // A job without an instance is an error here, unlike a null instance passed straight to
  // ProcessReportInstance, which gives S_OK.
  EXPECT_EQ(server->Process(nullptr, empty.Get()), E_UNEXPECTED);
}

}  // namespace
