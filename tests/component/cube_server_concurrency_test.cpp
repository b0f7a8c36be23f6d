/*
 * Runs the cube server component and the key manager holder from several threads at once and
 * checks results that must hold for every interleaving. The component tests put a fake manager
 * factory in place before Init; it records the managers created, so starts and leftover references
 * can be counted afterwards. Worker threads only store results or raise counters, and the main
 * thread does all the checking. Each test joins its threads before the final counts, since a
 * reference still held by a running thread would spoil them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/include/status_codes.h"
#include "host/host.h"
#include "platform/encryption/key_manager.h"
#include "platform/log/log_sink.h"
#include "platform/registry/registry.h"
#include "tests/support/component_fake_manager.h"
#include "tests/support/component_fixture.h"
#include "tests/support/component_server.h"
#include "tests/support/component_temp_folder.h"
#include "tests/support/wait_for.h"

namespace {

using namespace ComponentTest;

TEST(CubeServerConcurrencyTest, ConcurrentInitialisationsStartExactlyOneManager) {
  constexpr int kThreads = 8;
  ScopedRegisteredModule module;
  ZrLog::RecordCapture quiet;
  CubeHost::Host host;
  std::mutex mutex;
  std::condition_variable changed;
  int returned = 0;
  // The first Init holds the manager's start until every other Init has
  // returned, so they all meet a start in progress.
  ScopedFakeManagerFactory factory({.duringInit = [&] {
    std::unique_lock<std::mutex> hold(mutex);
    // Waiting gives up the mutex, so the other threads can raise `returned` to 7. The time limit
    // ends the wait if an Init blocks until the start is over, so the test cannot hang here.
    changed.wait_for(hold, std::chrono::seconds(30), [&] { return returned == kThreads - 1; });
  }});
  auto server = MakeComponent<CubeServerObject>();
  std::latch start(kThreads);
  // Each thread writes only its own slot, so the vector needs no lock. E_FAIL marks a slot that
  // was never written.
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Called without the mutex. A thread holding it during Init would keep the others from
      // reporting their return, which the manager's start is waiting for.
      results[i] = Native(server.Get())->Init(host.Root(), 47, nullptr);
      std::lock_guard<std::mutex> hold(mutex);
      ++returned;
      changed.notify_all();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (HRESULT result : results) EXPECT_EQ(result, S_OK);
  ASSERT_EQ(factory.Created().size(), 1u);
  EXPECT_EQ(factory.Created()[0]->CountOf("Init"), 1u);
  ICLYRCubeAdmin* admin = nullptr;
  EXPECT_EQ(server->GetCubeAdmin(&admin), S_OK);
}

TEST(CubeServerConcurrencyTest, KeyManagerHolderIsSafeAcrossThreads) {
  ZrRegistry::ScopedStore store(ZrRegistry::Store::CreateInMemory());
  ModuleGlobals globals;
  TempFolder folder;
  KeyManager::KeyManager* a = nullptr;
  KeyManager::KeyManager* b = nullptr;
  ASSERT_EQ(KeyManager::KeyManager::CreateFromKeyFile(folder.WriteKeyFile("a", 'a'), &a, nullptr), S_OK);
  ASSERT_EQ(KeyManager::KeyManager::CreateFromKeyFile(folder.WriteKeyFile("b", 'b'), &b, nullptr), S_OK);
  constexpr int kRounds = 2000;
  // Two writers and two readers; none starts before all four are there.
  std::latch start(4);
  auto writer = [&](KeyManager::KeyManager* keyManager) {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      // SetKeyManager takes over one reference and gives it back when the manager is replaced, so
      // each call needs a new one. The reference from CreateFromKeyFile stays with the test until
      // the end.
      keyManager->AddRef();
      globals.SetKeyManager(keyManager);
    }
  };
  auto reader = [&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      KeyManager::KeyManager* held = nullptr;
      // A manager comes back with a reference of its own, so a writer replacing it cannot destroy
      // it under the reader. It is null until the first writer has set one.
      globals.GetKeyManager(&held);
      if (held != nullptr) held->Release();
    }
  };
  std::thread threads[] = {std::thread(writer, a), std::thread(writer, b), std::thread(reader), std::thread(reader)};
  for (std::thread& thread : threads) thread.join();
  // Makes the holder give up the last manager set. Without this, one of the two Release calls
  // below would return 1.
  globals.SetKeyManager(nullptr);
  EXPECT_EQ(a->Release(), 0u);  // every reference taken was given back
  EXPECT_EQ(b->Release(), 0u);
}

// Requests read the manager without the component's lock while no start or
// shut-down changes it: requests on many threads meet shut-downs and starts
// and each answers through a started manager or "not initialised"; every
// manager is released once the requests are done with it.
TEST(CubeServerConcurrencyTest, RequestsMeetingShutDownsAndStartsUseAStartedManagerOrAnswerNotInitialised) {
  constexpr int kThreads = 6;
  constexpr int kCycles = 200;
  ScopedRegisteredModule module;
  ZrLog::RecordCapture quiet;
  CubeHost::Host host;
  const ZrCOM::ComPtr<CubeHost::ReportInstance> cube = host.MakeReportInstance(InstanceSpec(0x2000, 7, 0, 10));
  ScopedFakeManagerFactory factory({.sourceInstance = ZrCOM::ComPtr<ICLYRReportInstance>(cube.Get())});
  auto server = MakeComponent<CubeServerObject>();
  ASSERT_EQ(Native(server.Get())->Init(host.Root(), 47, nullptr), S_OK);
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      TestBstr id(u"{11111111-2222-4333-8444-555555555555}");
      while (!done.load()) {
        ICLYRCubeFirstObject* first = nullptr;
        const HRESULT hr = server->GetCubeFirstObject(id, id, &first);
        if (first != nullptr) first->Release();
        if (hr == S_OK) {
          ++served;
        } else if (hr != LYRCOM_E_NOTINITIALIZED) {
          // Only counted here and checked after the join, so one wrong answer does not stop the
          // other threads.
          ++wrong;
        }
      }
    });
  }
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const int before = served.load();
    // Waits for a request to succeed after the latest start, so every shut-down meets a component
    // that is really serving. Without it the cycles could run through before any request got in.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return served.load() > before; }));
    ASSERT_EQ(Native(server.Get())->Uninit(), S_OK);
    ASSERT_EQ(Native(server.Get())->Init(host.Root(), 47, nullptr), S_OK);
  }
  done.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_EQ(Native(server.Get())->Uninit(), S_OK);
  const std::vector<ZrCOM::ComPtr<FakeCubeManager>> created = factory.Created();
  // One manager from the first Init and one from each cycle, 201 in all: a start after a shut-down
  // makes a new manager and does not revive the old one.
  ASSERT_EQ(created.size(), static_cast<size_t>(kCycles + 1));
  // Only the factory's list and the copy above are left.
  for (const auto& manager : created) EXPECT_EQ(manager->References(), 2);
}

}  // namespace
