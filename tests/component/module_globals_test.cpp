/*
 * Builds module globals over an in-memory registry and checks the lock time-out, the server memory
 * account, the table of registered cube managers and the key manager holder. The limit passed to
 * MakeGlobals decides how the account and the table behave: without one, charges pass and managers
 * are not kept. The fakes count their references and calls, which is how the tests see who owns a
 * manager and who was asked to free memory. Tests that register a fake leave the table empty at
 * their end.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "CubeServer/component/module_globals.h"
#include "platform/encryption/key_manager.h"
#include "platform/log/log_sink.h"
#include "platform/registry/registry.h"
#include "tests/support/component_fake_manager.h"
#include "tests/support/component_temp_folder.h"

namespace {

using ComponentTest::FakeCubeManager;
using ComponentTest::MakeFakeManager;

// Module globals built over a registry holding the given values.
struct RegistryValues {
  // Seconds here, milliseconds in GetFileLockTimeout; an absent value gives 30000.
  std::optional<uint32_t> fileLockTimeoutSeconds;
  // Megabytes; both 0 and an absent value come back as a limit of -1.
  std::optional<uint32_t> maxServerMemoryMB;
};

// The store is installed only while this function runs, so the constructor itself has to read both
// values. Globals that read them later would no longer see this store.
std::unique_ptr<ModuleGlobals> MakeGlobals(const RegistryValues& values) {
  ZrRegistry::ScopedStore store(ZrRegistry::Store::CreateInMemory());
  // With neither value set the key is not even opened, so an empty RegistryValues tests a missing
  // key and not a key without values.
  if (values.fileLockTimeoutSeconds || values.maxServerMemoryMB) {
    auto key = ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_LOCAL_MACHINE, kServerRegistryKey, true);
    if (values.fileLockTimeoutSeconds) key->SetDWORD(kFileLockTimeoutValue, *values.fileLockTimeoutSeconds);
    if (values.maxServerMemoryMB) key->SetDWORD(kMaxServerMemoryValue, *values.maxServerMemoryMB);
  }
  return std::make_unique<ModuleGlobals>();
}

constexpr GUID kProjectA{0xA, 0, 0, {}};
constexpr GUID kProjectB{0xB, 0, 0, {}};
constexpr GUID kProjectC{0xC, 0, 0, {}};

// 45 s becomes 45 * 1000 = 45000 ms. 4000000 s would be 4000000000 ms, above the int32_t maximum
// of 2147483647, so the result stops at that maximum. A time-out of 0 stays 0 and does not turn
// into the default, whereas a limit of 0 means no limit.
TEST(ModuleGlobalsTest, RegistryValuesGiveTimeOutAndServerLimit) {
  struct Row {
    RegistryValues values;
    int32_t timeoutMs;
    LONG limitMB;
  } rows[] = {
      {{}, 30000, -1},
      {{std::nullopt, 0u}, 30000, -1},
      {{std::nullopt, 3u}, 30000, 3},
      {{0u, std::nullopt}, 0, -1},
      {{45u, 2048u}, 45000, 2048},
      {{4000000u, std::nullopt}, std::numeric_limits<int32_t>::max(), -1},
  };
  for (const Row& row : rows) {
    // Must exist before the globals, so that a record written while they are built is counted.
    ZrLog::RecordCapture capture;
    auto globals = MakeGlobals(row.values);
    LONG limit = 0;
    EXPECT_EQ(globals->GetMaxCubeServerMemUsage(&limit), S_OK);
    EXPECT_EQ(limit, row.limitMB);
    EXPECT_EQ(globals->GetFileLockTimeout(), row.timeoutMs);
    const bool saturated = row.timeoutMs == std::numeric_limits<int32_t>::max();
    EXPECT_EQ(capture.GetRecords().size(), saturated ? 1u : 0u);
  }
  // The limit is set in megabytes but the account runs in kilobytes: 3 * 1024 = 3072.
  EXPECT_EQ(MakeGlobals({std::nullopt, 3u})->GetServerMemLimitKB(), 3072);
}

// Each row starts with 1000 of 1024 KB in use, so 24 just fits. 25 is refused with a shortage of 1
// and leaves the usage at 1000; with force it is booked to 1025 and the shortage is still
// reported. A refund of 5000 stops at 0 instead of reaching -4000.
TEST(ModuleGlobalsTest, MemoryAccountChargesRefundsAndRefuses) {
  struct Row {
    LONG delta;
    bool force;
    bool accepted;
    int64_t usageAfter;
    LONG shortage;
  } rows[] = {
      {24, false, true, 1024, 0}, {25, false, false, 1000, 1}, {25, true, true, 1025, 1},
      {-5000, false, true, 0, 0}, {0, false, true, 1000, 0},
  };
  for (const Row& row : rows) {
    auto globals = MakeGlobals({std::nullopt, 1u});  // 1024 KB
    ASSERT_TRUE(globals->UpdateCubeServerMemUsage(1000, nullptr, false));
    // No row expects -7, so a call that leaves the shortage unwritten fails the comparison.
    LONG shortage = -7;
    EXPECT_EQ(globals->UpdateCubeServerMemUsage(row.delta, &shortage, row.force), row.accepted) << row.delta;
    EXPECT_EQ(shortage, row.shortage) << row.delta;
    EXPECT_EQ(globals->GetServerMemUsageKB(), row.usageAfter) << row.delta;
  }
  auto limited = MakeGlobals({std::nullopt, 1u});
  limited->UpdateCubeServerMemUsage(1000, nullptr, false);
  LONG shortage = -7;
  // 1000 + 100 - 1024 = 76 KB are missing. With -100 the sum is 900, below the limit, and the
  // answer is 0, not a negative number.
  limited->GetCubeServerMemShortage(100, &shortage);
  EXPECT_EQ(shortage, 76);
  limited->GetCubeServerMemShortage(-100, &shortage);
  EXPECT_EQ(shortage, 0);
}

// The update writes a shortage of 0 when there is no limit, but the query writes nothing, so
// callers of the query must initialise their variable.
TEST(ModuleGlobalsTest, WithoutALimitEverythingPassesAndNothingIsRegistered) {
  auto globals = MakeGlobals({});
  LONG shortage = -7;
  EXPECT_TRUE(globals->UpdateCubeServerMemUsage(std::numeric_limits<LONG>::max(), &shortage, false));
  EXPECT_EQ(shortage, 0);
  shortage = -7;
  globals->GetCubeServerMemShortage(100, &shortage);
  EXPECT_EQ(shortage, -7);  // not touched without a limit
  auto manager = MakeFakeManager();
  // The result is S_OK although nothing is stored; only the count shows the difference.
  EXPECT_EQ(globals->RegisterCubeManager(manager.Get(), kProjectA), S_OK);
  EXPECT_EQ(globals->GetRegisteredManagerCount(), 0u);
  // 0 is success: without a limit nothing needs freeing. With a limit and no other project the
  // same call answers 1.
  EXPECT_EQ(globals->FreeMemoryFromOtherProjects(100, kProjectB), 0);
}

// Our pointer and the table make 2 references, and the second registration adds none.
// Unregistering answers 1 for an unknown project and 0 for a known one, whose reference it gives
// back.
TEST(ModuleGlobalsTest, RegisteringTwiceKeepsOneReference) {
  auto globals = MakeGlobals({std::nullopt, 1u});
  auto manager = MakeFakeManager();
  EXPECT_EQ(globals->RegisterCubeManager(nullptr, kProjectA), E_INVALIDARG);
  EXPECT_EQ(globals->RegisterCubeManager(manager.Get(), kProjectA), S_OK);
  EXPECT_EQ(globals->RegisterCubeManager(manager.Get(), kProjectA), S_FALSE);
  EXPECT_EQ(manager->References(), 2);
  EXPECT_EQ(globals->UnregisterCubeManager(kProjectB), 1);
  EXPECT_EQ(globals->UnregisterCubeManager(kProjectA), 0);
  EXPECT_EQ(manager->References(), 1);
}

// The other two projects free 300 + 200 = 500 KB together, so 500 succeeds with 0 and 600 fails
// with 1.
TEST(ModuleGlobalsTest, FreeingFromOtherProjectsAsksEachOtherProjectForTheWholeAmount) {
  struct Row {
    LONG amount;
    LONG result;
  } rows[] = {{500, 0}, {600, 1}, {0, 0}};
  for (const Row& row : rows) {
    auto globals = MakeGlobals({std::nullopt, 1u});
    // Could cover each row alone: if the walk did not skip the requester, the 600 row would
    // succeed.
    auto requester = MakeFakeManager({.freesKB = 1000});
    auto b = MakeFakeManager({.freesKB = 300});
    auto c = MakeFakeManager({.freesKB = 200});
    globals->RegisterCubeManager(requester.Get(), kProjectA);
    globals->RegisterCubeManager(b.Get(), kProjectB);
    globals->RegisterCubeManager(c.Get(), kProjectC);
    EXPECT_EQ(globals->FreeMemoryFromOtherProjects(row.amount, kProjectA), row.result) << row.amount;
    EXPECT_EQ(requester->CountOf("FreeMemUsage"), 0u);
    if (row.amount > 0) {
      EXPECT_EQ(b->CountOf("FreeMemUsage") + c->CountOf("FreeMemUsage"), 2u) << row.amount;
      for (const auto& call : b->Calls()) EXPECT_EQ(call.value, row.amount);
    }
    // The globals are declared first and so destroyed last; without this step the table would hold
    // the last references to the fakes.
    for (const GUID& id : {kProjectA, kProjectB, kProjectC}) globals->UnregisterCubeManager(id);
  }
}

TEST(ModuleGlobalsTest, FreeingWithNoOtherProjectFails) {
  auto globals = MakeGlobals({std::nullopt, 1u});
  EXPECT_EQ(globals->FreeMemoryFromOtherProjects(10, kProjectA), 1);
  auto requester = MakeFakeManager({.freesKB = 1000});
  globals->RegisterCubeManager(requester.Get(), kProjectA);
  EXPECT_EQ(globals->FreeMemoryFromOtherProjects(10, kProjectA), 1);
  globals->UnregisterCubeManager(kProjectA);
}

// The fake unregisters itself from inside its own call while the table holds the only reference.
// The walk must hold a reference of its own during the call, or the object would be deleted while
// its method runs.
TEST(ModuleGlobalsTest, AManagerUnregisteringDuringTheWalkStaysAliveUntilItsCallReturns) {
  auto globals = MakeGlobals({std::nullopt, 1u});
  bool aliveAfterUnregister = false;
  FakeCubeManager* raw = nullptr;
  {
    auto leaving = MakeFakeManager({.freesKB = 50, .duringFree = [&] {
                                      globals->UnregisterCubeManager(kProjectB);
                                      aliveAfterUnregister = raw->References() > 0;
                                    }});
    // The lambda captures this variable by reference, so it may be set after the fake is built but
    // must be set before the walk.
    raw = leaving.Get();
    globals->RegisterCubeManager(leaving.Get(), kProjectB);
  }  // only the table holds it now
  // Taken while the table still holds the fake, so a drop of one proves that it was deleted and
  // not leaked.
  const int liveBefore = FakeCubeManager::Live();
  EXPECT_EQ(globals->FreeMemoryFromOtherProjects(50, kProjectA), 0);
  EXPECT_TRUE(aliveAfterUnregister);
  EXPECT_EQ(FakeCubeManager::Live(), liveBefore - 1);
  EXPECT_EQ(globals->GetRegisteredManagerCount(), 0u);
}

// `first` carries the creator's reference and ours. SetKeyManager takes over the creator's without
// adding one, and GetKeyManager adds one that its caller must release. After the replacement only
// ours is left, so our Release answers 0.
TEST(ModuleGlobalsTest, KeyManagerHolderReplacesAndHandsOutReferences) {
  ComponentTest::TempFolder folder;
  KeyManager::KeyManager* first = nullptr;
  KeyManager::KeyManager* second = nullptr;
  ASSERT_EQ(KeyManager::KeyManager::CreateFromKeyFile(folder.WriteKeyFile("a.key", 'a'), &first, nullptr), S_OK);
  ASSERT_EQ(KeyManager::KeyManager::CreateFromKeyFile(folder.WriteKeyFile("b.key", 'b'), &second, nullptr), S_OK);
  first->AddRef();  // ours, to watch the count
  auto globals = MakeGlobals({});
  EXPECT_EQ(globals->GetKeyManager(nullptr), E_INVALIDARG);
  EXPECT_EQ(globals->SetKeyManager(first), S_OK);  // takes over the creator's reference
  KeyManager::KeyManager* out = nullptr;
  EXPECT_EQ(globals->GetKeyManager(&out), S_OK);
  EXPECT_EQ(out, first);
  out->Release();
  EXPECT_EQ(globals->SetKeyManager(second), S_OK);  // releases `first`
  EXPECT_EQ(first->Release(), 0u);
  globals.reset();  // releases `second`
}

}  // namespace
