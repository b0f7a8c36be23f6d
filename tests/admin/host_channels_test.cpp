// The manager's channels to the host: the notification sink fetched for each
// notification, the two change listeners fetched once and kept, the
// statistics sink and what it is told, and the publish event of a republish.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CubeServer/include/host/host.h"
#include "CubeServer/include/status_codes.h"
#include "platform/log/log_config.h"
#include "platform/runtime/manual_runtime.h"
#include "platform/runtime/runtime.h"
#include "platform/log/log_sink.h"
#include "tests/support/cube_ops_fixture.h"

namespace CubeOpsTest {
namespace {

class HostChannels : public Fixture {};

TEST_F(HostChannels, TheNotificationSinkIsFetchedForEveryNotification) {
  for (int round = 0; round < 2; ++round) {
    ZrCOM::ComPtr<ICLYRCubeNotificationSink> sink;
    ASSERT_EQ(manager_->hGetCubeNotificationSink(sink.Receive()), S_OK);
    // Both sides are cast to void* since their static types differ, so the check is on the
    // object's address.
    EXPECT_EQ(static_cast<void*>(sink.Get()), static_cast<void*>(Host().Sink()->Unknown()));
  }
  // Two rounds give two calls of host operation 5, so the manager keeps no sink between
  // notifications; the change listeners below are cached instead.
  EXPECT_EQ(Host().Calls().CountOf(ICLYRHost::kName, 5), 2u);
  EXPECT_EQ(manager_->hGetCubeNotificationSink(nullptr), E_POINTER);
}

// One host step that fails (E_ACCESSDENIED) or gives no object, and what
// the fetch then answers.
struct StepFailure {
  const char* name;
  // A view, not a copy: the rows fill it from the interfaces' kName constants.
  std::string_view interfaceName;
  int32_t operation;
  // Chooses the switch that Apply sets: true makes the step hand back no object, false makes it
  // fail with E_ACCESSDENIED.
  bool answerNothing;
  HRESULT expected;
};

// Clears the previous row's failure first. Otherwise an earlier step of the fetch could still fail
// and hide the step that this row is about.
void Apply(CubeHost::HostCallSwitch& calls, const StepFailure& failure) {
  calls.ClearFailures();
  if (failure.answerNothing) {
    calls.AnswerNothing(failure.interfaceName, failure.operation);
  } else {
    calls.Fail(failure.interfaceName, failure.operation, E_ACCESSDENIED);
  }
}

TEST_F(HostChannels, EachFailingStepOfTheSinkFetchGivesItsCode) {
  // The rows follow the order of the fetch: the object source gives the host, then the host gives
  // the component. A failing step passes its own code on, while a step that gives no object
  // becomes E_POINTER.
  const StepFailure cases[] = {
      {"host fails", ICLYRObjectSource::kName, 33, false, E_ACCESSDENIED},
      {"no host", ICLYRObjectSource::kName, 33, true, E_POINTER},
      {"component fails", ICLYRHost::kName, 5, false, E_ACCESSDENIED},
      {"no component", ICLYRHost::kName, 5, true, E_POINTER},
  };
  for (const StepFailure& c : cases) {
    SCOPED_TRACE(c.name);
    Apply(Host().Calls(), c);
    // Starts as a non-null dummy that is not dereferenced, so the null check below proves that a
    // failed fetch clears the caller's pointer.
    ICLYRCubeNotificationSink* sink = reinterpret_cast<ICLYRCubeNotificationSink*>(0x1);
    EXPECT_EQ(manager_->hGetCubeNotificationSink(&sink), c.expected);
    EXPECT_EQ(sink, nullptr);
  }
  Host().Calls().ClearFailures();
  // A component that is no sink.
  Host().RegisterComponent(HostComponent::kNotificationSink, Host().ChangeListener()->Unknown());
  // The change listener now sits in the sink's slot, so every host step succeeds and it is the
  // request for the sink interface that fails.
  ZrCOM::ComPtr<ICLYRCubeNotificationSink> sink;
  EXPECT_EQ(manager_->hGetCubeNotificationSink(sink.Receive()), E_NOINTERFACE);
  manager_->SetInitialised(false);
  EXPECT_EQ(manager_->hGetCubeNotificationSink(sink.Receive()), KPL_CUBEMANANGER_NOT_INITIALIZED);
}

TEST_F(HostChannels, TheFirstListenerIsFetchedOnceAndHandedOutCounted) {
  ZrCOM::ComPtr<ICLYRCubeChangeListener> first;
  ZrCOM::ComPtr<ICLYRCubeChangeListener> again;
  ASSERT_EQ(manager_->hGetCubeChangeListener(first.Receive()), S_OK);
  ASSERT_EQ(manager_->hGetCubeChangeListener(again.Receive()), S_OK);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), again.Get());
  // One call of host operation 14 for two fetches: the second was answered from the manager's
  // cache.
  EXPECT_EQ(Host().Calls().CountOf(ICLYRHost::kName, 14), 1u);
  // The cache outlives the manager's initialised state, and the reference
  // outlives the manager.
  manager_->SetInitialised(false);
  ASSERT_EQ(manager_->hGetCubeChangeListener(again.Receive()), S_OK);
  EXPECT_EQ(first.Get(), again.Get());
  manager_ = nullptr;
  // The fixture's manager reference is gone by now, so this call works only because the fetch gave
  // the caller a counted reference of its own.
  EXPECT_EQ(first->CubeChanged(CubeInstTest::CubeId(1), 2, 1.5), S_OK);
  EXPECT_EQ(Host().ChangeListener()->Changes().size(), 1u);
}

TEST_F(HostChannels, TheFirstListenerFetchAnswersForEachStep) {
  // A missing host or component counts as having no listener and answers S_OK with null, so
  // callers must test the pointer as well as the code. A component that is there but yields no
  // listener object is an error, E_UNEXPECTED. No row may leave a listener in the cache, or the
  // later rows would be answered from it.
  const StepFailure cases[] = {
      {"component fails", ICLYRHost::kName, 14, false, E_ACCESSDENIED},
      {"no component", ICLYRHost::kName, 14, true, S_OK},
      {"no host", ICLYRObjectSource::kName, 33, true, S_OK},
      {"listener object fails", ICLYRChangeListenerComponent::kName, 9, false, E_ACCESSDENIED},
      {"no listener object", ICLYRChangeListenerComponent::kName, 9, true, E_UNEXPECTED},
  };
  for (const StepFailure& c : cases) {
    SCOPED_TRACE(c.name);
    Apply(Host().Calls(), c);
    ZrCOM::ComPtr<ICLYRCubeChangeListener> listener;
    EXPECT_EQ(manager_->hGetCubeChangeListener(listener.Receive()), c.expected);
    EXPECT_FALSE(listener);
  }
  Host().Calls().ClearFailures();
  EXPECT_EQ(manager_->hGetCubeChangeListener(nullptr), E_POINTER);
  manager_->SetInitialised(false);
  ZrCOM::ComPtr<ICLYRCubeChangeListener> listener;
  // Nothing has been cached in this test, so the uninitialised state shows as an error. In the
  // test above, the cached listener was still handed out in that state.
  EXPECT_EQ(manager_->hGetCubeChangeListener(listener.Receive()), KPL_CUBEMANANGER_NOT_INITIALIZED);
}

TEST_F(HostChannels, TheSecondListenerIsCountedCachedAndNullOnFailure) {
  // The last two arguments limit the failure to the first call, which is why the second fetch
  // below succeeds without ClearFailures.
  Host().Calls().Fail(ICLYRReportInstanceFactory::kName, 16, E_ACCESSDENIED, 0, 1);
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> second;
  // Unlike the first listener's fetch, this one hides the host's E_ACCESSDENIED: the caller gets
  // S_OK and a null pointer.
  EXPECT_EQ(manager_->hGetCubeChangeListener2(second.Receive()), S_OK);
  EXPECT_FALSE(second);  // a failed fetch caches nothing
  ASSERT_EQ(manager_->hGetCubeChangeListener2(second.Receive()), S_OK);
  ASSERT_TRUE(second);
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> again;
  ASSERT_EQ(manager_->hGetCubeChangeListener2(again.Receive()), S_OK);
  EXPECT_EQ(again.Get(), second.Get());
  // Two calls for three fetches: the failed one and the one that filled the cache. The third did
  // not reach the factory.
  EXPECT_EQ(Host().Calls().CountOf(ICLYRReportInstanceFactory::kName, 16), 2u);
  EXPECT_EQ(manager_->hGetCubeChangeListener2(nullptr), E_POINTER);
  manager_ = nullptr;
  EXPECT_EQ(second->CubeChanged(CubeInstTest::CubeId(1), 2, 1.5), S_OK);
  EXPECT_EQ(Host().Factory()->Changes().size(), 1u);
}

TEST_F(HostChannels, AnUninitialisedManagerFetchesNoSecondListener) {
  manager_->SetInitialised(false);
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> second;
  // The same state makes the first listener's fetch answer KPL_CUBEMANANGER_NOT_INITIALIZED; here
  // it is S_OK with no listener.
  EXPECT_EQ(manager_->hGetCubeChangeListener2(second.Receive()), S_OK);
  EXPECT_FALSE(second);
  EXPECT_EQ(Host().Calls().CountOf(ICLYRHost::kName, 14), 0u);
}

// Component 20 whose every second-listener object is a new one; the first
// fetch waits inside the host until it is let go.
class RacingListenerComponent : public CubeHost::HostObject<ICLYRReportInstanceFactory> {
 public:
  // Counts itself in on construction and out on destruction, so the test can see whether a
  // listener that was not kept has really been released.
  class Listener : public CubeHost::HostObject<ICLYRSecondCubeChangeListener> {
   public:
    explicit Listener(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
    ~Listener() override { --*alive_; }
    HRESULT CubeChanged(REFGUID, LONG, DATE) override { return S_OK; }

   private:
    std::atomic<int>* alive_;
  };

  HRESULT CreateReportInstance(IUnknown*, LONG, LONG, IUnknown*, IUnknown**) override { return E_NOTIMPL; }
  // Each caller gets a listener made before the lock is taken. The first caller (fetches_ was 0)
  // reports that it is inside and waits; the second (fetches_ was 1) passes straight through, so
  // the later fetch finishes first.
  HRESULT GetSecondListenerObject(IUnknown** listener) override {
    auto made = CubeHost::MakeHostObject<Listener>(&alive);
    std::unique_lock lock(mutex_);
    const bool first = fetches_++ == 0;
    if (first) {
      firstInside_ = true;
      changed_.notify_all();
      // Waiting releases mutex_, which lets the second fetch and LetGo in. The 30 seconds keep a
      // broken test from hanging for good.
      changed_.wait_for(lock, std::chrono::seconds(30), [this] { return letGo_; });
    }
    *listener = made.Detach()->Unknown();
    return S_OK;
  }
  // Returns false if no fetch has arrived within 30 seconds.
  bool WaitUntilFirstInside() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return firstInside_; });
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the waiting fetch cannot test the flag and then miss the
    // notification.
    letGo_ = true;
    changed_.notify_all();
  }

  // Atomic because listeners change it outside mutex_ and the test reads it without the lock.
  std::atomic<int> alive{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int fetches_ = 0;
  // This flag and letGo_ are set once and not reset, so a waiter that comes after the notification
  // still sees its condition met.
  bool firstInside_ = false;
  bool letGo_ = false;
};

TEST_F(HostChannels, WhenTwoFetchesRaceTheListenerStoredFirstIsKept) {
  auto component = CubeHost::MakeHostObject<RacingListenerComponent>();
  Host().RegisterComponent(HostComponent::kReportInstanceFactory, component->Unknown());
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> late;
  std::thread slow([&] { manager_->hGetCubeChangeListener2(late.Receive()); });
  // Without this wait the main thread might enter the host first and be the one held back, which
  // would swap the two roles.
  ASSERT_TRUE(component->WaitUntilFirstInside());
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> stored;
  ASSERT_EQ(manager_->hGetCubeChangeListener2(stored.Receive()), S_OK);
  component->LetGo();
  slow.join();
  ASSERT_TRUE(stored);
  // The slow fetch came back from the host with a listener of its own, but must hand out the one
  // stored meanwhile. Two listeners were made, and one remains alive.
  EXPECT_EQ(late.Get(), stored.Get());
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> cached;
  ASSERT_EQ(manager_->hGetCubeChangeListener2(cached.Receive()), S_OK);
  EXPECT_EQ(cached.Get(), stored.Get());
  EXPECT_EQ(component->alive.load(), 1);  // the one that lost the race is gone
}

TEST_F(HostChannels, TheStatisticsSinkIsHandedOutWhileInitialised) {
  EXPECT_EQ(manager_->hGetStatisticsSink(nullptr), E_POINTER);
  ZrCOM::ComPtr<IUnknown> sink;
  EXPECT_EQ(manager_->hGetStatisticsSink(sink.Receive()), S_OK);
  // Having no sink is no error: the answer is S_OK with null, the same as for an uninitialised
  // manager below.
  EXPECT_FALSE(sink);
  auto set = SetStatisticsSink();
  ASSERT_EQ(manager_->hGetStatisticsSink(sink.Receive()), S_OK);
  EXPECT_EQ(sink.Get(), set->Unknown());
  manager_->SetInitialised(false);
  EXPECT_EQ(manager_->hGetStatisticsSink(sink.Receive()), S_OK);
  EXPECT_FALSE(sink);
}

struct StatisticsCase {
  LONG eventCode;
  // Whether the record carries the cube's sizeKB and count1; for the other events both are 0.
  bool reportsSize;
};

TEST_F(HostChannels, StatisticsCarryTheCubeAndItsSizeOnlyForSomeEvents) {
  auto sink = SetStatisticsSink();
  PooledCube pooled = AddCube(1, {});
  CLYRCubeInst& cube = *pooled.cube;
  cube.SetField(&CubeInfoRecord::count1, int64_t{77});
  cube.SetField(&CubeInfoRecord::hitCount, 3);
  cube.SetField(&CubeInfoRecord::totalHitCount, 9);
  const int32_t sizeKB = cube.GetField(&CubeInfoRecord::sizeKB);
  // With a size of 0, events that report the size could not be told from those that leave it out.
  ASSERT_GT(sizeKB, 0);
  cube.ChangeStatus(Status::KeyTypeBits(2), 0);  // files last written through the key manager
  // 0x20009 and 0x2FFFF differ from 0x20000 only in the low 16 bits and report the size just as it
  // does, so those bits do not affect the choice.
  const StatisticsCase cases[] = {
      {0x10000, true},  {0x20000, true},  {0x20009, true}, {0x2FFFF, true},  {0x30000, false}, {0x40000, true},
      {0x60000, false}, {0x70000, true},  {0x80000, false}, {0x90000, true}, {0xA0000, false}, {0xB0000, true},
  };
  for (const StatisticsCase& c : cases) {
    manager_->hRecordCubeStatistics(&cube, c.eventCode, 1.25, 1.5, pooled.id, kContext, kValue);
  }
  const auto records = sink->Records();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << std::hex << cases[i].eventCode);
    const CubeHost::CubeStatisticsRecord& r = records[i];
    EXPECT_EQ(r.eventCode, cases[i].eventCode);
    EXPECT_EQ(r.sizeKB, cases[i].reportsSize ? sizeKB : 0);
    EXPECT_EQ(r.count1, cases[i].reportsSize ? 77 : 0);
    EXPECT_EQ(r.start, 1.25);
    EXPECT_EQ(r.end, 1.5);
    EXPECT_EQ(r.projectId, kProjectId);
    EXPECT_EQ(r.cubeId, pooled.id);
    EXPECT_EQ(r.definitionId, CubeInstTest::kDefinitionId);
    EXPECT_EQ(r.context, kContext);
    EXPECT_EQ(r.value, kValue);
    // The key type bits set above must be missing from the record. Had they not been set, this
    // would also pass for an unmasked status word.
    EXPECT_EQ(r.status, cube.GetStatusWord() & ~Status::kKeyTypeMask);
    EXPECT_EQ(r.hitCount, 3);
    EXPECT_EQ(r.totalHitCount, 9);
    EXPECT_DOUBLE_EQ(r.updateTime, 46000.25);
  }
}

TEST_F(HostChannels, AnEmptyUpdateTimeIsZeroAndASinkOfAnotherKindIsNotTold) {
  auto sink = SetStatisticsSink();
  PooledCube pooled = AddCube(1, {});
  pooled.cube->SetField(&CubeInfoRecord::updateTime, ZrDataType::DateTime(0.0));
  manager_->hRecordCubeStatistics(pooled.cube, 0x60000, 1.0, 2.0, pooled.id);
  ASSERT_EQ(sink->Records().size(), 1u);
  EXPECT_EQ(sink->Records()[0].updateTime, 0.0);
  {
    // The member is replaced directly, so the object lock is held for it; the block releases the
    // lock before the manager is called again.
    ZrSynch::CriticalSection::SmartLock hold(manager_->GetObjectLock());
    manager_->statisticsSink_ = ZrCOM::ComPtr<IUnknown>(Host().ChangeListener()->Unknown());
  }
  manager_->hRecordCubeStatistics(pooled.cube, 0x60000, 1.0, 2.0, pooled.id);
  EXPECT_EQ(Host().ChangeListener()->Changes().size(), 0u);
}

// The start and end times of an event are the runtime's clock in local time.
TEST_F(HostChannels, EventTimesAreTheLocalTimeOfTheClock) {
  auto sink = SetStatisticsSink();
  PooledCube pooled = AddCube(1, {});
  ZrRuntime::ManualRuntime runtime;
  ZrRuntime::ScopedRuntime installed(runtime);
  const DATE local = ZrDataType::DateTime(ZrRuntime::ManualRuntime::kDefaultStartUTC).UTCToLocal().GetOLEDate();
  // The manual clock stands at its default start, so LocalNow and both times of the activation
  // event can be compared with one value.
  EXPECT_DOUBLE_EQ(CubeChannels::LocalNow(), local);
  ASSERT_EQ(manager_->ActivateCubeInst(pooled.cube), S_OK);
  ASSERT_EQ(sink->Records().size(), 1u);
  EXPECT_DOUBLE_EQ(sink->Records()[0].start, local);
  EXPECT_DOUBLE_EQ(sink->Records()[0].end, local);
}

TEST(RepublishAction, EachBehaviourTypeHasItsPublishEvent) {
  // Types 1 to 4 appear in the low digit, so 3 gives 0x20003. Type 0 has its own event, 0x20009,
  // and values outside 0 to 4, here 5 and -1, fall back to 0x20000.
  const std::pair<LONG, LONG> cases[] = {{0, 0x20009}, {1, 0x20001}, {2, 0x20002}, {3, 0x20003},
                                         {4, 0x20004}, {5, 0x20000}, {-1, 0x20000}};
  for (const auto& [type, action] : cases) EXPECT_EQ(CubeChannels::RepublishActionOf(type), action) << type;
}

TEST_F(HostChannels, TheRepublishActionFollowsTheReportDefinition) {
  // Sets up tracing for the component, whose log text is checked at the end.
  ZrLog::ScopedConfiguration traces("Cube Server:Trace");
  ZrLog::RecordCapture log;
  LONG action = 0;
  manager_->hGetCubeRepublishAction(nullptr, &action);
  EXPECT_EQ(action, 0x20000);
  auto job = env_.Job(8, 1);
  manager_->hGetCubeRepublishAction(job.Get(), &action);
  EXPECT_EQ(action, 0x20009);  // the plain republish
  Host().Calls().Fail(ICLYRReportInstance::kName, 5, E_ACCESSDENIED);
  manager_->hGetCubeRepublishAction(job.Get(), &action);
  // The action still held 0x20009 from the call before, so the failure path must write the
  // fallback itself.
  EXPECT_EQ(action, 0x20000);
  size_t logged = 0;
  for (const ZrLog::Record& record : log.GetRecords()) {
    logged += record.text == "CLYRCubeManager::hGetCubeRepublishAction: Error getting Report Definition;HR = 0x80070005."
                  ? 1
                  : 0;
  }
  // Exactly one record: the call without a job also fell back to 0x20000, but did not log this
  // error.
  EXPECT_EQ(logged, 1u);
}

}  // namespace
}  // namespace CubeOpsTest
