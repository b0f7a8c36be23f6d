// A cube's way through its life: created for a job, published into a copy,
// persisted, swapped into the pool, unloaded and loaded again; and every way
// a load can end, with the memory reservation it made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CubeServer/include/status_codes.h"
#include "platform/contract/memory_contract.h"
#include "platform/perfmon/performance_monitor.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;
namespace S = CubeInstStatus;
using ZrPerfMon::kCubesInMemory;

// The same id is used for writing into the publishing folder, for finding the .obj file on disk
// and for reading back after the reload.
constexpr GUID kObjectId = ZrCOM::MakeGuid("5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D");

// Reads a monitor that is not part of the Environment, so the tests compare with a value taken
// beforehand, not with an absolute number.
int64_t Counter(int32_t id) { return ZrPerfMon::GetPerformanceMonitor().GetValue(id); }

// The cast is unchecked: pass only instances that really are a ContextReportInstance, such as
// those from ContextJob or from a load in this environment.
ICLYRCubeInst* OwnerOf(ICLYRReportInstance* reportInstance) {
  return static_cast<ContextReportInstance*>(reportInstance)->Inner()->OwningCube();
}

class CubeInstLifeCycleTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, but the rows of one test share this
  // environment. Table-driven tests therefore need a new cube id and reset switches per row.
  Environment env_;
};

// Follows one cube through its whole life. Publish and Persist run on a copy, and the pooled cube
// takes over the result in ReplaceWith. The status word, owner link and in-memory counter are
// checked along the way, and the job's table and staged object must come back from disk at the
// end.
TEST_F(CubeInstLifeCycleTest, PublishPersistSwapUnloadAndLoadKeepTheDataLinksAndObjects) {
  const GUID id = CubeId(1);
  ZrCOM::ComPtr<ContextReportInstance> job = env_.ContextJob(2000, 42);
  ICLYRReportInstance* jobInstance = job.Get();
  ZrCOM::ComPtr<CLYRCubeInst> pooled = env_.NewCube(id);
  ASSERT_EQ(pooled->InitForJob(id, jobInstance, {1033}, {}, 1033), S_OK);
  EXPECT_EQ(pooled->GetStatusWord(), 0x1u);
  pooled->SetPublishingReportInstance(jobInstance);
  // The owner link is already set here, before any publish. Later it must survive the swap, be cut
  // by the unload and be made again for the loaded instance.
  EXPECT_EQ(OwnerOf(jobInstance), pooled->AsCubeInst());

  // The job stages an object in the publishing folder of the pooled cube.
  {
    // The inner scope destroys the holder, and with it this use of the stream, before the staged
    // folder is published.
    ObjectStreamHolder holder;
    ASSERT_EQ(pooled->OpenPublishingObjectForWrite(jobInstance, &kObjectId, 3, &holder), S_OK);
    EXPECT_EQ(holder.Writer()->WriteInt(77), S_OK);
  }

  // Taken before the publish, so that publish, swap and release of the copy together must add
  // exactly one cube.
  const int64_t inMemory = Counter(kCubesInMemory);
  CComObject<CLYRCubeInst>* made = nullptr;
  ASSERT_EQ(CLYRCubeInst::Create(&made), S_OK);
  auto copy = ZrCOM::ComPtr<CLYRCubeInst>::Attach(made);
  copy->CopyFrom(*pooled.Get());
  ASSERT_EQ(copy->Publish(jobInstance, env_.Folder(), -3, kPartialKey, true, 0, env_.ObjectSource(), 1033, false),
            S_OK);
  EXPECT_EQ(copy->GetStatusWord(), 0x7Au);
  {
    // The swap happens under the cube's persist lock, as publishing does it.
    const auto persistLock = pooled->GetPersistLock();
    // The lock is the pooled cube's, although Persist is called on the copy. Locals are destroyed
    // in reverse order, so persistLock outlives the guard that uses it.
    ZrSynch::CriticalSection::SmartLock persisting(*persistLock);
    ASSERT_EQ(copy->Persist(-3, kPartialKey, nullptr, nullptr), S_OK);
    pooled->ReplaceWith(*copy.Get());
  }
  // Released before the checks, to show that the pooled cube keeps its status, report instance and
  // owner link without the copy.
  copy.Reset();
  // Compared with the copy's 0x7A after Publish, the bits 0x18 are gone and 0x04 is new; 0x62
  // stays.
  EXPECT_EQ(pooled->GetStatusWord(), 0x66u);
  EXPECT_EQ(pooled->GetLoadedReportInstanceRaw(), jobInstance);
  EXPECT_EQ(pooled->GetPublishingReportInstanceRaw(), nullptr);
  EXPECT_EQ(OwnerOf(jobInstance), pooled->AsCubeInst());
  EXPECT_EQ(Counter(kCubesInMemory), inMemory + 1);
  const std::string objects = env_.Native(ZrBase::WideCharToUTF8(ZrBase::Guid2String(id)) + "_objects");
  EXPECT_TRUE(std::filesystem::exists(objects + "/" + ZrBase::WideCharToUTF8(ZrBase::Guid2String(kObjectId)) + ".obj"));
  EXPECT_FALSE(std::filesystem::exists(objects + "_publishing"));

  LONG freed = 0;
  ASSERT_EQ(pooled->Unload(&freed, -3, kPartialKey), S_OK);
  // Only 0x20 differs from the 0x66 before the unload, and the load below brings it back.
  EXPECT_EQ(pooled->GetStatusWord(), 0x46u);
  EXPECT_EQ(freed, pooled->GetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB));
  // The job pointer still holds the instance, so its owner can be read after the cube has let go
  // of it.
  EXPECT_EQ(OwnerOf(jobInstance), nullptr);
  EXPECT_EQ(Counter(kCubesInMemory), inMemory);

  ZrCOM::ComPtr<ICLYRReportInstance> loaded;
  ASSERT_EQ(pooled->Load(env_.ObjectSource(), 0, loaded.Receive(), &env_.manager, false), S_OK);
  EXPECT_EQ(pooled->GetStatusWord(), 0x66u);
  EXPECT_EQ(env_.manager.Held(), 1);
  EXPECT_EQ(Counter(kCubesInMemory), inMemory + 1);
  EXPECT_EQ(OwnerOf(loaded.Get()), pooled->AsCubeInst());
  // Compares contents, not pointers: the job still holds its own table next to the loaded one.
  EXPECT_EQ(*Environment::LoadedTable(*pooled.Get()), *job->Inner()->Table());

  // The loaded instance reads the object the job wrote.
  ObjectStreamHolder holder;
  // Both results start at 0, so the 3 and the 77 can only come from the calls.
  LONG stored = 0;
  ASSERT_EQ(pooled->OpenObjectForRead(loaded.Get(), &kObjectId, 3, &holder, &stored), S_OK);
  LONG value = 0;
  EXPECT_EQ(holder.Reader()->ReadInt(&value), S_OK);
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(value, 77);
}

// Uses are counted per hand-out, the reservation per loaded cube: two loads that return the
// instance leave two uses but one reservation held. The second load answers S_FALSE and returns
// the same instance.
TEST_F(CubeInstLifeCycleTest, EachReportInstanceHandedOutCountsOneUse) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, 1);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(2), job.Get(), -3);
  ZrCOM::ComPtr<ICLYRReportInstance> first;
  ZrCOM::ComPtr<ICLYRReportInstance> second;
  ASSERT_EQ(cube->Load(env_.ObjectSource(), 0, first.Receive(), &env_.manager, false), S_OK);
  ASSERT_EQ(cube->Load(env_.ObjectSource(), 0, second.Receive(), &env_.manager, false), S_FALSE);
  ASSERT_EQ(first.Get(), second.Get());
  auto* inner = static_cast<ContextReportInstance*>(first.Get())->Inner();
  EXPECT_EQ(inner->Counter(ReportInstanceValue::kCounterDataUsers), 2);
  // A load that asks for nothing while the cube is in memory gives back the
  // reservation and the use it made.
  EXPECT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), S_FALSE);
  EXPECT_EQ(inner->Counter(ReportInstanceValue::kCounterDataUsers), 2);
  EXPECT_EQ(env_.manager.Held(), 1);
}

// Each way a full load can end: the reservation is given back exactly once
// unless the cube ends up loaded, and the loading bit is always cleared.
TEST_F(CubeInstLifeCycleTest, EveryFailingLoadGivesItsReservationBackOnce) {
  using Setup = std::function<void(Environment&, CLYRCubeInst&)>;
  const std::string damagedTail = "damaged";
  struct Row {
    const char* name;
    // Runs after the cube is filed and the switches are reset, so it affects this row's load
    // alone.
    Setup setup;
    HRESULT result;
    bool loaded;
    // Shows how far the load got. A missing file ends it before the reservation (0), while an
    // empty file is noticed only afterwards (1), so that reservation has to be returned.
    int reservations;  // reservations made by the load
  } rows[] = {
      {"loads", [](Environment&, CLYRCubeInst&) {}, S_OK, true, 1},
      {"refused reservation",
       [](Environment& e, CLYRCubeInst&) { e.manager.reserveResult = KPL_CUBE_EXCEED_MAX_MEMORY_USAGE; },
       KPL_CUBE_EXCEED_MAX_MEMORY_USAGE, false, 0},
      {"cube file missing",
       [](Environment& e, CLYRCubeInst& c) { std::filesystem::remove(e.NativeOf(GetCubeFileName(e.Folder(), c.GetRecord().cubeInstanceId))); },
       CubeFileResult::kUnreadable, false, 0},
      {"cube file empty",
       [](Environment& e, CLYRCubeInst& c) { e.WriteNative(e.NativeOf(GetCubeFileName(e.Folder(), c.GetRecord().cubeInstanceId)), ""); },
       CubeFileResult::kUnreadable, false, 1},
      {"cube file cut short",
       [](Environment& e, CLYRCubeInst& c) {
         // Half the file is still readable data, so the result is kDamaged, where an empty file
         // gives kUnreadable.
         const std::string path = e.NativeOf(GetCubeFileName(e.Folder(), c.GetRecord().cubeInstanceId));
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
       },
       CubeFileResult::kDamaged, false, 1},
      {"host load fails",
       [](Environment& e, CLYRCubeInst&) { e.Host().Calls().Fail(ICLYRReportInstancePersist::kName, 4, E_ACCESSDENIED); },
       E_ACCESSDENIED, false, 1},
      {"context reset fails", [](Environment& e, CLYRCubeInst&) { e.Factory().resetResult = E_ABORT; }, E_ABORT,
       false, 1},
      {"memory contract refused",
       [](Environment&, CLYRCubeInst&) { ZrContractMgr::ContractManagerInstance().SetRefuseAll(true); },
       E_OUTOFMEMORY, false, 1},
      {"another load runs", [](Environment&, CLYRCubeInst& c) { c.ChangeStatus(S::kLoading, 0); }, S_FALSE, false,
       0},
  };
  uint32_t n = 10;
  for (const Row& row : rows) {
    ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(300, n);
    // The increment gives each row its own cube file: the first row has job seed 10 and cube 11.
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(++n), job.Get(), -3);
    // Without these resets the refused reservation or a failing host call of one row would also
    // end the loads of the rows after it.
    env_.manager.reserveResult = S_OK;
    env_.manager.reserveCalls = env_.manager.reserved = env_.manager.released = 0;
    env_.Factory().resetResult = S_OK;
    env_.Host().Calls().ClearFailures();
    row.setup(env_, *cube.Get());
    // Read anew per row, because the cube of an earlier row is released at the end of its
    // iteration and may change the count.
    const int64_t inMemory = Counter(kCubesInMemory);

    EXPECT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, true), row.result) << row.name;
    // The contract manager is reached through a global accessor, not through env_, so the refusal
    // is lifted right after the load, before it can reach other rows or tests.
    ZrContractMgr::ContractManagerInstance().SetRefuseAll(false);
    // Counts granted reservations only, which is why the refused row expects 0.
    EXPECT_EQ(env_.manager.reserved.load(), row.reservations) << row.name;
    EXPECT_EQ(env_.manager.Held(), row.loaded ? 1 : 0) << row.name;
    EXPECT_EQ((cube->GetStatusWord() & S::kLoaded) != 0, row.loaded) << row.name;
    EXPECT_EQ(cube->GetStatusWord() & S::kLoading, 0u) << row.name;
    EXPECT_EQ(Counter(kCubesInMemory), inMemory + (row.loaded ? 1 : 0)) << row.name;
  }
  env_.Host().Calls().ClearFailures();
}

// A missing and an empty file give the same result but differ in keys: the missing one raises
// KPL_CUBE_FILE, the empty one raises nothing.
TEST_F(CubeInstLifeCycleTest, TheLoadRaisesTheCubeFileKeysOfItsFailures) {
  struct Row {
    const char* name;
    std::function<void(const std::string&)> damage;
    HRESULT result;
    std::vector<std::string> keys;
  } rows[] = {
      {"missing", [](const std::string& p) { std::filesystem::remove(p); }, CubeFileResult::kUnreadable,
       {"KPL_CUBE_FILE"}},
      {"empty", [](const std::string& p) { std::filesystem::resize_file(p, 0); }, CubeFileResult::kUnreadable, {}},
      {"cut short", [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 9); },
       CubeFileResult::kDamaged, {"KPL_LOAD_CUBE_FAILED"}},
  };
  uint32_t n = 40;
  for (const Row& row : rows) {
    ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(50, n);
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(++n), job.Get(), -3);
    // n was already incremented for the cube, so this is the same cube's file: seed 40, cube 41 in
    // the first row.
    row.damage(env_.NativeOf(GetCubeFileName(env_.Folder(), CubeId(n))));
    // Drops keys raised while the cube was being filed; the comparison below is exact, in order
    // and number.
    env_.Keys().Clear();
    EXPECT_EQ(cube->Load(env_.ObjectSource(), 0, nullptr, &env_.manager, false), row.result) << row.name;
    EXPECT_EQ(env_.Keys().Keys(), row.keys) << row.name;
    EXPECT_EQ(cube->GetLoadedReportInstanceRaw(), nullptr) << row.name;
  }
}

}  // namespace

namespace {

// When the project wishes multi-source and the cube is not, retrieval unloads it and returns
// S_FALSE without an instance. S_FALSE passes SUCCEEDED, so callers must check for S_OK before
// using the pointer.
TEST_F(CubeInstLifeCycleTest, RetrievalUnloadsACubeThatTheNextPageInWouldConvert) {
  struct Row {
    const char* name;
    uint32_t extraStatus;
    bool multiSourceDefault;
    HRESULT result;
    bool loadedAfter;
  } rows[] = {
      {"no wish", 0, false, S_OK, true},
      {"the project wishes multi-source", 0, true, S_FALSE, false},
      {"already multi-source", S::kMultiSource, true, S_OK, true},
  };
  uint32_t n = 60;
  for (const Row& row : rows) {
    ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(100, n);
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.LoadedCube(CubeId(++n), job.Get(), -3);
    cube->ChangeStatus(row.extraStatus, 0);
    // Read while the cube is still loaded, as the amount the unload must report.
    const LONG size = cube->GetField(&ZrCOMShared::CubeInfoRecord::sizeKB);
    ZrCOM::ComPtr<ICLYRReportInstance> out;
    // Starts at -1, so the 0 expected when nothing is unloaded must have been written by the call.
    LONG freed = -1;
    EXPECT_EQ(cube->RetrieveReportInstance(env_.ObjectSource(), -3, kPartialKey, row.multiSourceDefault,
                                           out.Receive(), &freed),
              row.result)
        << row.name;
    EXPECT_EQ((cube->GetStatusWord() & S::kLoaded) != 0, row.loadedAfter) << row.name;
    EXPECT_EQ(out.Get() != nullptr, row.loadedAfter) << row.name;
    EXPECT_EQ(freed, row.loadedAfter ? 0 : size) << row.name;
  }
}

}  // namespace
