/*
 * Drives two pieces of shared state from several threads at once: the start of the cube server's
 * manager, and the module globals' reference to a key manager. Both tests release their threads
 * together through a latch. The first then blocks the manager's start from a hook until the other
 * callers are back, and the second relies on many unsynchronised rounds. Both are judged after the
 * joins, by how many managers were made or by the final reference counts.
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
#include "host/host.h"
#include "platform/encryption/key_manager.h"
#include "platform/log/log_sink.h"
#include "platform/registry/registry.h"
#include "tests/support/component_fake_manager.h"
#include "tests/support/component_fixture.h"
#include "tests/support/component_server.h"
#include "tests/support/component_temp_folder.h"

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
    // The wait gives up the mutex, so the other seven threads can count themselves in. The time
    // limit only stops a hang: if the others block behind the start, the wait ends after 30
    // seconds and the test goes on.
    changed.wait_for(hold, std::chrono::seconds(30), [&] { return returned == kThreads - 1; });
  }});
  auto server = MakeComponent<CubeServerObject>();
  std::latch start(kThreads);
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes its own slot of results, so the vector needs no lock.
      start.arrive_and_wait();
      results[i] = Native(server.Get())->Init(host.Root(), 47, nullptr);
      std::lock_guard<std::mutex> hold(mutex);
      // Counted only after Init is back, so reaching 7 means that all but the starting thread have
      // returned.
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
  std::latch start(4);
  auto writer = [&](KeyManager::KeyManager* keyManager) {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      // SetKeyManager takes over one reference, so each round must add one first. Without it the
      // globals would release references that belong to the test.
      keyManager->AddRef();
      globals.SetKeyManager(keyManager);
    }
  };
  auto reader = [&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      KeyManager::KeyManager* held = nullptr;
      globals.GetKeyManager(&held);
      // GetKeyManager hands out a counted reference, which keeps the object alive even if a writer
      // replaces it meanwhile.
      if (held != nullptr) held->Release();
    }
  };
  std::thread threads[] = {std::thread(writer, a), std::thread(writer, b), std::thread(reader), std::thread(reader)};
  for (std::thread& thread : threads) thread.join();
  // Makes the globals drop the last key manager set, so that only the two creation references are
  // left to release below.
  globals.SetKeyManager(nullptr);
  EXPECT_EQ(a->Release(), 0u);  // every reference taken was given back
  EXPECT_EQ(b->Release(), 0u);
}

}  // namespace
