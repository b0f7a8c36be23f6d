// The host stand-in under many request threads: calls that nothing logs or
// fails are all counted, and a failure placed by position after them still
// hits its call; report definitions are found while others are added; the
// count of live host objects comes back when every thread's objects are gone;
// the object source outliving its host answers definitions until the host
// goes and E_UNEXPECTED from then on, never a definition of a freed state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/host_object.h"
#include "host/report_instance.h"
#include "host/object_source.h"
#include "host/report_definition.h"
#include "tests/support/wait_for.h"

namespace {

using CubeHost::Host;

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 5000;

GUID DefinitionIdOf(uint32_t n) { return GUID{0xDEF00000u + n, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 1}}; }

TEST(HostCallSwitchConcurrencyTest, IdleCallsOfManyThreadsCountAndPositionLaterFailures) {
  Host host;
  host.Calls().SetLogging(false);
  host.Calls().ResetSequence();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsPerThread; ++i) host.Calls().Enter("ICLYRHost", 4, "GetProjectSettings", {});
    });
  }
  for (std::thread& thread : threads) thread.join();
  constexpr uint64_t kAll = uint64_t{kThreads} * kCallsPerThread;
  EXPECT_EQ(host.Calls().CallsSoFar(), kAll);

  // Position kAll + 1 is the second call from here on.
  host.Calls().FailCallAt(kAll + 1, E_ACCESSDENIED);
  EXPECT_EQ(host.Calls().Enter("ICLYRHost", 4, "GetProjectSettings", {}).code, S_OK);
  EXPECT_EQ(host.Calls().Enter("ICLYRHost", 4, "GetProjectSettings", {}).code, E_ACCESSDENIED);
  EXPECT_EQ(host.Calls().CallsSoFar(), kAll + 2);
  host.Calls().ResetSequence();
  EXPECT_EQ(host.Calls().CallsSoFar(), 0u);
}

TEST(HostCallSwitchConcurrencyTest, DefinitionsAreFoundWhileOthersAreAdded) {
  constexpr uint32_t kDefinitions = 400;
  constexpr uint32_t kLookupsPerThread = 4000;
  Host host;
  host.Calls().SetLogging(false);
  for (uint32_t n = 0; n < kDefinitions / 2; ++n) {
    CubeHost::ReportDefinitionFields fields;
    fields.info.id = DefinitionIdOf(n);
    host.AddDefinition(std::move(fields));
  }
  std::atomic<int> missing{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      CubeHost::ObjectSource* source = host.Objects();
      for (uint32_t n = static_cast<uint32_t>(t); n < kLookupsPerThread; ++n) {
        ZrCOM::ComPtr<IUnknown> object;
        const GUID id = DefinitionIdOf(n % (kDefinitions / 2));
        if (FAILED(source->LoadObject(id, ObjectType::kReportDefinition, 0, nullptr, 0, 0, object.Receive())) ||
            !object) {
          ++missing;
        }
      }
    });
  }
  for (uint32_t n = kDefinitions / 2; n < kDefinitions; ++n) {
    CubeHost::ReportDefinitionFields fields;
    fields.info.id = DefinitionIdOf(n);
    host.AddDefinition(std::move(fields));
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(missing.load(), 0);
}

TEST(HostCallSwitchConcurrencyTest, ObjectsMadeAndDroppedOnManyThreadsLeaveTheLiveCountAsItWas) {
  Host host;
  host.Calls().SetLogging(false);
  const int64_t live = CubeHost::LiveHostObjects();
  std::vector<std::thread> threads;
  std::vector<std::vector<ZrCOM::ComPtr<CubeHost::ReportInstance>>> made(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) made[static_cast<size_t>(t)].push_back(host.MakeReportInstance({}));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(CubeHost::LiveHostObjects(), live);
  // Dropped on other threads than the ones that made them.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { made[static_cast<size_t>((t + 1) % kThreads)].clear(); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CubeHost::LiveHostObjects(), live);
}

TEST(HostCallSwitchConcurrencyTest, AnObjectSourceLoadingWhileItsHostGoesAnswersTheDefinitionOrUnexpected) {
  auto host = std::make_unique<Host>();
  host->Calls().SetLogging(false);
  CubeHost::ReportDefinitionFields fields;
  fields.info.id = DefinitionIdOf(1);
  host->AddDefinition(fields);
  const ZrCOM::ComPtr<CubeHost::ObjectSource> source(host->Objects());
  const auto load = [&] {
    IUnknown* object = nullptr;
    const HRESULT hr =
        source->LoadObject(DefinitionIdOf(1), ObjectType::kReportDefinition, 0, nullptr, 0, 0, &object);
    const bool answered = (hr == S_OK) == (object != nullptr);
    if (object != nullptr) object->Release();
    return answered ? hr : E_FAIL;
  };
  std::atomic<bool> hostGone{false};
  std::atomic<int> loaded{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // A call in progress keeps the state for its length, so calls meeting
      // the host's end may still find the definition.
      for (int after = 0; after < 100; after += hostGone.load() ? 1 : 0) {
        const HRESULT hr = load();
        if (hr == S_OK) {
          ++loaded;
        } else if (hr != E_UNEXPECTED) {
          ++wrong;
        }
      }
    });
  }
  ASSERT_TRUE(TestSupport::WaitFor([&] { return loaded.load() >= kThreads * 100; }));
  host.reset();
  hostGone.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(load(), E_UNEXPECTED);  // no call in progress: the state is gone
}

}  // namespace
