/*
 * Runs the cube-data operations of CubeServerObject against a fake manager that hands out one
 * report instance of a test host. The fixture installs the manager factory before it initialises
 * the component, so every request goes from the component through the fake manager to that
 * instance. Operations() describes the calls as a table, and two tests walk it to check results
 * and the balance of uses taken and given back. The remaining tests cover refused arguments,
 * failures of the manager or the host, and an Uninit in the middle of a request. They read the
 * outcome from the host's call log, the instance's counter and the fake manager's reference count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "CubeServer/include/host/cube_objects.h"
#include "CubeServer/include/host/report_instance_data.h"
#include "CubeServer/include/status_codes.h"
#include "host/host.h"
#include "platform/log/log_sink.h"
#include "tests/support/component_fake_manager.h"
#include "tests/support/component_fixture.h"
#include "tests/support/component_server.h"

namespace {

using namespace ComponentTest;
namespace RI = ReportInstanceValue;

// An argument object whose interface query throws, to fail an operation
// after it obtained the cube's report instance.
class ThrowingObject final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void**) override { throw std::runtime_error("query failed"); }
  // The counts are fixed because the test keeps this object on its stack: no Release may ever lead
  // to a delete.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

// One cube-data operation called with valid ids; `objectA` goes to the
// operations that take one.
struct SourceOperation {
  // Also tested by value in ResultsAreHandedOutAsTheirInterfaces, so renaming the RunCubeDataQuery
  // row changes what that test expects.
  const char* name;
  // With cube data made to fail, rows marked true must return that failure and the others must
  // still return S_OK.
  bool usesCubeData;
  // Rows marked false skip the exception path, since the throwing object would never reach the
  // operation.
  bool takesObjectA;
  std::function<HRESULT(CubeServerObject*, IUnknown* objectA, IUnknown** result)> call;
};

// The same id in two forms: RunCubeDataQuery takes GUIDs, the other operations take the text.
const GUID kCubeId = ZrCOM::MakeGuid("11111111-2222-4333-8444-555555555555");
const char16_t kCubeText[] = u"{11111111-2222-4333-8444-555555555555}";

// The id is a function-local static so that the captureless lambdas can name it and so that it
// outlives the returned vector.
std::vector<SourceOperation> Operations() {
  static TestBstr id(kCubeText);
  return {
      {"RunCubeDataQuery", true, false,
       [](CubeServerObject* s, IUnknown*, IUnknown**) {
         // This operation has no object result, so the caller's result pointer stays null.
         return s->RunCubeDataQuery(kCubeId, kCubeId, nullptr, nullptr, 1, 2, 3, 4, nullptr);
       }},
      {"RunCubeDataEvaluation", true, true,
       [](CubeServerObject* s, IUnknown* a, IUnknown** r) {
         return s->RunCubeDataEvaluation(id, id, a, nullptr, 1, 2, nullptr, 0, 0, 0, nullptr, r);
       }},
      {"Evaluate", true, true,
       [](CubeServerObject* s, IUnknown* a, IUnknown** r) {
         return s->Evaluate(id, id, a, nullptr, 1, 2, nullptr, 0, 0, 0, r);
       }},
      {"SendCubeDataCommand", true, false,
       [](CubeServerObject* s, IUnknown*, IUnknown** r) { return s->SendCubeDataCommand(id, id, 3, nullptr, 0, 0, 0, r); }},
      {"GetCubeFirstObject", false, false,
       [](CubeServerObject* s, IUnknown*, IUnknown** r) {
         // The typed pointer is written straight into the IUnknown slot. Releasing it from there
         // works because every COM interface starts with the three IUnknown methods.
         return s->GetCubeFirstObject(id, id, reinterpret_cast<ICLYRCubeFirstObject**>(r));
       }},
      {"GetCubeSecondObject", false, false,
       [](CubeServerObject* s, IUnknown*, IUnknown** r) {
         return s->GetCubeSecondObject(id, id, reinterpret_cast<ICLYRCubeSecondObject**>(r));
       }},
      {"RunCubeDataRequest", true, true,
       [](CubeServerObject* s, IUnknown* a, IUnknown** r) {
         // Needs a real address: the bad-argument test passes null in this place and expects
         // E_POINTER.
         LONG t = 5;
         return s->RunCubeDataRequest(id, id, a, 1, nullptr, nullptr, 2, 3, &t, r);
       }},
  };
}

class CubeServerSourceTest : public ::testing::Test {
 protected:
  // The fake factory must be in place before Init, because Init is what obtains the manager. The
  // log is cleared last, so that calls made during set-up don't count in the tests.
  void SetUp() override {
    cube_ = host_.MakeReportInstance(InstanceSpec(0x2000, 7, 0, 10));
    factory_ = std::make_unique<ScopedFakeManagerFactory>(
        FakeManagerBehaviour{.sourceInstance = ZrCOM::ComPtr<ICLYRReportInstance>(cube_.Get())});
    server_ = MakeComponent<CubeServerObject>();
    ASSERT_EQ(Native(server_.Get())->Init(host_.Root(), 47, nullptr), S_OK);
    host_.Calls().ClearLog();
  }
  // Reverse order of SetUp: the component lets go of its manager while the fake factory still
  // exists.
  void TearDown() override {
    server_.Reset();
    factory_.reset();
  }
  // Counts taking and giving back alike, as both go through method 89: a completed use reads 2, a
  // use never taken reads 0.
  size_t UseCalls() const { return host_.Calls().CountOf(ICLYRReportInstance::kName, 89); }

  // Members are destroyed in reverse order, so the module registration outlasts the host, the cube
  // and the component declared below it.
  ScopedRegisteredModule module_;
  ZrLog::RecordCapture quiet_;
  CubeHost::Host host_;
  ZrCOM::ComPtr<CubeHost::ReportInstance> cube_;
  std::unique_ptr<ScopedFakeManagerFactory> factory_;
  ZrCOM::ComPtr<CubeServerObject> server_;
};

// Seven operations run the success and host-failure paths, and the three that take an object also
// run the exception path: 17 runs. In each one the instance must end with no data user left.
TEST_F(CubeServerSourceTest, TheUseIsGivenBackOnceOnSuccessHostFailureAndException) {
  ThrowingObject throwing;
  for (const SourceOperation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    struct Path {
      const char* name;
      bool failCubeData;
      bool throws;
    } paths[] = {{"success", false, false}, {"host failure", true, false}, {"exception", false, true}};
    for (const Path& path : paths) {
      SCOPED_TRACE(path.name);
      if (path.throws && !operation.takesObjectA) continue;
      host_.Calls().ClearLog();
      // An injected failure stays until it is cleared; without this the host failure would carry
      // over into the exception path and the next operation.
      host_.Calls().ClearFailures();
      // Injected for all rows, so GetCubeFirstObject and GetCubeSecondObject also prove that they
      // don't touch the cube data.
      if (path.failCubeData) host_.Calls().Fail(ICLYRReportInstanceData::kName, 79, E_ACCESSDENIED);
      IUnknown* result = nullptr;
      const HRESULT hr = operation.call(server_.Get(), path.throws ? &throwing : nullptr, &result);
      HRESULT expected = S_OK;
      // The C++ exception must not leave the COM call; it comes back as E_FAIL.
      if (path.throws) expected = E_FAIL;
      if (path.failCubeData && operation.usesCubeData) expected = E_ACCESSDENIED;
      EXPECT_EQ(hr, expected);
      EXPECT_EQ(UseCalls(), 2u);  // the manager's +1 and the guard's -1
      // Two logged calls could also be two takes; only the counter back at 0 shows that the second
      // undid the first.
      EXPECT_EQ(cube_->Counter(RI::kCounterDataUsers), 0);
      if (result != nullptr) result->Release();
    }
  }
}

TEST_F(CubeServerSourceTest, ResultsAreHandedOutAsTheirInterfaces) {
  for (const SourceOperation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    IUnknown* result = nullptr;
    EXPECT_EQ(operation.call(server_.Get(), nullptr, &result), S_OK);
    const bool producesObject = std::string(operation.name) != "RunCubeDataQuery";
    EXPECT_EQ(result != nullptr, producesObject);
    if (result != nullptr) result->Release();
  }
}

TEST_F(CubeServerSourceTest, BadArgumentsAreRefusedBeforeTheManagerIsAsked) {
  // A non-null garbage value, so that the null expected after the first refusal must have been
  // written by the call.
  IUnknown* result = reinterpret_cast<IUnknown*>(0x1);
  TestBstr good(kCubeText);
  // The last group has 11 digits instead of 12, so the text is no GUID.
  TestBstr bad(u"{11111111-2222-4333-8444-55555555555}");
  EXPECT_EQ(server_->Evaluate(bad, good, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, &result), E_INVALIDARG);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(server_->SendCubeDataCommand(good, nullptr, 0, nullptr, 0, 0, 0, &result), E_INVALIDARG);
  // The code for a missing out pointer differs by method: E_POINTER here and in GetCubeInfos, but
  // E_INVALIDARG in GetCubeFirstObject.
  EXPECT_EQ(server_->SendCubeDataCommand(good, good, 0, nullptr, 0, 0, 0, nullptr), E_POINTER);
  EXPECT_EQ(server_->RunCubeDataRequest(good, good, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, &result), E_POINTER);
  EXPECT_EQ(server_->GetCubeFirstObject(good, good, nullptr), E_INVALIDARG);
  EXPECT_EQ(server_->GetCubeSecondObject(bad, good, reinterpret_cast<ICLYRCubeSecondObject**>(&result)), E_INVALIDARG);
  ILYRCubeInfos* infos = nullptr;
  EXPECT_EQ(server_->GetCubeInfos(bad, nullptr, &infos), E_INVALIDARG);
  EXPECT_EQ(server_->GetCubeInfos(good, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(factory_->Created()[0]->CountOf("GetCubeInstanceForSource"), 0u);
  EXPECT_EQ(factory_->Created()[0]->CountOf("GetCubeInfos"), 0u);
  // One accepted call that raises the count to 1 shows that the zero above was not just a counter
  // that never moves.
  EXPECT_EQ(server_->GetCubeInfos(good, nullptr, &infos), S_OK);
  EXPECT_EQ(factory_->Created()[0]->CountOf("GetCubeInfos"), 1u);
}

TEST_F(CubeServerSourceTest, AManagerFailureIsReturnedAndAMissingCubeDataIsUnexpected) {
  factory_->SetBehaviour({.instanceForSource = KPL_CUBEENTRY_NOT_FOUND2});
  // A changed behaviour is picked up by a new manager only, hence the Uninit and second Init after
  // each SetBehaviour.
  Native(server_.Get())->Uninit();
  ASSERT_EQ(Native(server_.Get())->Init(host_.Root(), 47, nullptr), S_OK);
  host_.Calls().ClearLog();
  TestBstr id(kCubeText);
  IUnknown* result = nullptr;
  EXPECT_EQ(server_->SendCubeDataCommand(id, id, 0, nullptr, 0, 0, 0, &result), KPL_CUBEENTRY_NOT_FOUND2);
  // The manager failed before it handed over an instance, so there is no use to give back: 0
  // calls, not 2.
  EXPECT_EQ(UseCalls(), 0u);

  factory_->SetBehaviour({.sourceInstance = ZrCOM::ComPtr<ICLYRReportInstance>(cube_.Get())});
  Native(server_.Get())->Uninit();
  ASSERT_EQ(Native(server_.Get())->Init(host_.Root(), 47, nullptr), S_OK);
  // The host call succeeds but yields no object. That must become an error, and the use already
  // taken must still be returned.
  host_.Calls().AnswerNothing(ICLYRReportInstanceData::kName, 79);
  EXPECT_EQ(server_->SendCubeDataCommand(id, id, 0, nullptr, 0, 0, 0, &result), E_UNEXPECTED);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(cube_->Counter(RI::kCounterDataUsers), 0);
}

// A request reads the component's manager without a reference of its own;
// an Uninit while the request runs must still leave the manager alive until
// the request ends.
TEST_F(CubeServerSourceTest, AnUninitDuringARequestReleasesTheManagerOnlyOnceTheRequestEnds) {
  // Ends the fixture's Init, so that the next one makes a manager that carries the hook.
  ASSERT_EQ(Native(server_.Get())->Uninit(), S_OK);
  LONG referencesInside = -1;
  factory_->SetBehaviour(FakeManagerBehaviour{
      .sourceInstance = ZrCOM::ComPtr<ICLYRReportInstance>(cube_.Get()), .duringSource = [&] {
        // Runs while the manager is looking up the instance, which is in the middle of
        // GetCubeFirstObject below.
        Native(server_.Get())->Uninit();
        referencesInside = factory_->Created().back()->References();
      }});
  ASSERT_EQ(Native(server_.Get())->Init(host_.Root(), 47, nullptr), S_OK);
  // Keeps the manager alive to the end, so that its count can still be read after the component
  // has dropped it.
  const ZrCOM::ComPtr<FakeCubeManager> manager = factory_->Created().back();
  const LONG before = manager->References();  // the component's, the factory's and this test's

  TestBstr id(kCubeText);
  ICLYRCubeFirstObject* first = nullptr;
  EXPECT_EQ(server_->GetCubeFirstObject(id, id, &first), S_OK);
  if (first != nullptr) first->Release();
  // Inside, after the Uninit, the component's reference was still held (the
  // test's copy from Created() adds one there).
  EXPECT_EQ(referencesInside, before + 1);
  // With three holders at the start, the count inside is 4 (three and the temporary copy) and 2
  // afterwards. An Uninit that released at once would have shown 3 inside.
  EXPECT_EQ(manager->References(), before - 1);
  EXPECT_EQ(server_->GetCubeFirstObject(id, id, &first), LYRCOM_E_NOTINITIALIZED);
}

}  // namespace
