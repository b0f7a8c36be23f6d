/*
 * Drives a Host through its COM interfaces and checks the log it keeps of those calls. Road makes
 * a fixed chain of calls; the first test runs it once undisturbed to learn the sequence, then once
 * for each position with a failure injected there. Log, injected answers and instance state
 * outlast a run, so failures are cleared and the sequence is reset between runs. The second test
 * checks the return codes of the cube id setters without any injection.
 */
#include <gtest/gtest.h>

#include "CubeServer/include/host/server_object.h"
#include "host/host.h"

namespace {

using CubeHost::Host;
using ZrCOM::ComPtr;

constexpr GUID kA = ZrCOM::MakeGuid("0000000A-0000-4000-8000-000000000001");
constexpr GUID kB = ZrCOM::MakeGuid("0000000B-0000-4000-8000-000000000002");

// A short road through the host as a component's start and a report's
// processing take it; the first failure ends it.
HRESULT Road(Host& host, ICLYRReportInstance* instance) {
  ComPtr<ICLYRProjectSettings> settings;
  if (HRESULT hr = host.Root()->GetProjectSettings(settings.Receive()); FAILED(hr)) return hr;
  // A call may succeed and still hand out no object, so the pointer is tested apart from the
  // HRESULT.
  if (!settings) return E_UNEXPECTED;
  ComPtr<ICLYRServerObject> server;
  if (HRESULT hr = settings->GetServerObject(server.Receive()); FAILED(hr)) return hr;
  if (!server) return E_UNEXPECTED;
  KeyManager::KeyManager* keys = nullptr;
  if (HRESULT hr = server->GetKeyManager(&keys); FAILED(hr)) return hr;
  LONG state = 0;
  if (HRESULT hr = instance->GetStateCode(&state); FAILED(hr)) return hr;
  // The new state depends on the old one: 0x1004 leads to 0x1000, anything else to 0x2000. A
  // second full run on the same instance therefore ends differently.
  return instance->SetState(0, state == 0x1004 ? 0x1000 : 0x2000, 0, 0, 0);
}

TEST(HostCalls, EachCallIsLoggedAndCanBeFailedInTurn) {
  Host host;
  CubeHost::ReportInstanceSpec spec;
  spec.stateCode = ReportInstanceValue::kStateCubeWanted;
  auto instance = host.MakeReportInstance(spec);
  // Drops what building the instance may have logged, so that index 0 is the first call of Road.
  host.Calls().ResetSequence();
  ASSERT_EQ(Road(host, instance.Get()), S_OK);
  // This is a copy, which the loop below needs because it resets the log while still counting by
  // calls.size().
  const auto calls = host.Calls().Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].interfaceName, "ICLYRHost");
  EXPECT_EQ(calls[1].method, "GetServerObject");
  EXPECT_EQ(calls[1].operation, 74);
  EXPECT_EQ(calls[4].method, "SetState");
  // Arguments are logged in decimal: 4096 is 0x1000.
  EXPECT_EQ(calls[4].arguments, "0, 4096, 0, 0, 0");
  EXPECT_EQ(instance->StateCode(), 0x1000);

  for (uint64_t k = 0; k < calls.size(); ++k) {
    host.Calls().ClearFailures();
    host.Calls().ResetSequence();
    host.Calls().FailCallAt(k, E_ACCESSDENIED);
    EXPECT_EQ(Road(host, instance.Get()), E_ACCESSDENIED) << k;
    const auto failed = host.Calls().Calls();
    // Failing call k leaves k + 1 entries, the failed one included, which proves that Road went no
    // further.
    ASSERT_EQ(failed.size(), k + 1);
    EXPECT_EQ(failed[k].injected, E_ACCESSDENIED);
  }

  // "Nothing": success without the object; a positive code still does the work.
  host.Calls().ClearFailures();
  host.Calls().AnswerNothing(ICLYRProjectSettings::kName, 74);
  EXPECT_EQ(Road(host, instance.Get()), E_UNEXPECTED);
  host.Calls().ClearFailures();
  host.Calls().Fail(ICLYRReportInstance::kName, 149, S_FALSE);
  EXPECT_EQ(instance->SetState(0, 0x2000, 0, 0, 0), S_FALSE);
  EXPECT_EQ(instance->StateCode(), 0x2000);
}

// S_FALSE reports that a different, non-null id was replaced or cleared; the new id is stored all
// the same.
TEST(HostCalls, InstanceIdsAnswerOneOnlyWhenAnotherIdWasHeld) {
  struct Case {
    GUID before;
    GUID set;
    HRESULT expected;
  };
  const Case cases[] = {
      {GUID_NULL, kA, S_OK}, {kA, kA, S_OK}, {kA, kB, S_FALSE}, {kA, GUID_NULL, S_FALSE}, {GUID_NULL, GUID_NULL, S_OK},
  };
  Host host;
  auto instance = host.MakeReportInstance({});
  for (const Case& c : cases) {
    // The codes of these preparing calls are ignored, since clearing an id left by the previous
    // case answers S_FALSE itself.
    instance->SetCubeInstanceId(GUID_NULL);
    instance->SetLinkedCubeInstanceId(GUID_NULL);
    instance->SetCubeInstanceId(c.before);
    instance->SetLinkedCubeInstanceId(c.before);
    EXPECT_EQ(instance->SetCubeInstanceId(c.set), c.expected);
    EXPECT_EQ(instance->SetLinkedCubeInstanceId(c.set), c.expected);
    EXPECT_EQ(instance->CubeInstanceId(), c.set);
  }
  LONG type = 0;
  ASSERT_EQ(instance->GetExecutionType(&type), S_OK);
  EXPECT_EQ(type, 1);
}

}  // namespace
