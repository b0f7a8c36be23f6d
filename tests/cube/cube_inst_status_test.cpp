// The status word under each life-cycle operation, from given starting
// states of a cube that has no data in memory.
#include <gtest/gtest.h>

#include <functional>

#include "CubeServer/include/status_codes.h"
#include "platform/com/bstr.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;
namespace S = CubeInstStatus;

constexpr HRESULT kExecuting = KPL_CUBE_EXECUTING;
constexpr HRESULT kOffline = KPL_CUBE_OFFLINE;
constexpr HRESULT kNoEntry = KPL_CUBEENTRY_NOT_FOUND;

// The cubes made here have a status word but no data behind it, so a row can start from a state
// that would otherwise take several operations to reach.
class CubeInstStatusTest : public ::testing::Test {
 protected:
  // A cube with exactly `status`; foreign cubes are made by InitFromCubeInfo.
  ZrCOM::ComPtr<CLYRCubeInst> CubeWith(uint32_t status, bool foreign = false) {
    ZrCOM::ComPtr<CLYRCubeInst> cube = env_.NewCube(CubeId(1));
    // This writes the status itself, so it must come before the SetField calls, or the status
    // asked for would be lost.
    if (foreign) cube->InitFromCubeInfo(CubeId(1), env_.Folder(), nullptr);
    cube->SetField(&ZrCOMShared::CubeInfoRecord::status, status);
    // Job 5 is the holder that the claiming operations below are measured against.
    cube->SetField(&ZrCOMShared::CubeInfoRecord::lastUpdateJobId, 5);
    return cube;
  }

  Environment env_;
};

// Each operation is wrapped to the same shape, so one loop can check both its result and the
// status it leaves. Checks on output values are folded into the result, as E_FAIL, which no row
// expects.
TEST_F(CubeInstStatusTest, EachOperationMovesTheStatusAsTabled) {
  using Operation = std::function<HRESULT(CLYRCubeInst&, Environment&)>;
  // A hit that gets through the gate sets 0x8: 0x2 becomes 0xA and 0x43 becomes 0x4B. A foreign
  // cube answers S_OK as well, but its 0x802 stays unchanged.
  const Operation recordHit = [](CLYRCubeInst& c, Environment&) { return c.RecordHit(); };
  // S_FALSE means that the cube is open to readers but has no data in memory. With 0x22 the status
  // claims loaded data while no instance is there, and the answer is kNoEntry.
  const Operation getReport = [](CLYRCubeInst& c, Environment&) {
    ZrCOM::ComPtr<ICLYRReportInstance> out;
    return c.GetReportInstance(out.Receive());
  };
  // Multi-source is not wished for here, so the retrieval has no reason to unload and must answer
  // as getReport does in the same states.
  const Operation retrieve = [](CLYRCubeInst& c, Environment& e) {
    ZrCOM::ComPtr<ICLYRReportInstance> out;
    LONG freed = 0;
    return c.RetrieveReportInstance(e.ObjectSource(), -3, kPartialKey, false, out.Receive(), &freed);
  };
  // Sets 0x2, and 0x8 with it on a cube of one's own: 0x0 becomes 0xA, but a foreign 0x800 becomes
  // 0x802. A cube that is already active keeps its word, and 0x41 is turned away with S_FALSE.
  const Operation activate = [](CLYRCubeInst& c, Environment&) { return c.Activate(); };
  // Clears 0x2 and sets 0x8, so 0x6 becomes 0xC. An inactive cube answers S_FALSE, and one claimed
  // by a job is refused with kExecuting, both without a change.
  const Operation deactivate = [](CLYRCubeInst& c, Environment&) {
    LONG freed = 0;
    return c.Deactivate(&freed, -3, kPartialKey);
  };
  // On the foreign cube only 0x20 goes: 0x82A becomes 0x80A, and its 0x8 stays because nothing is
  // written for it.
  const Operation unload = [](CLYRCubeInst& c, Environment&) {
    LONG freed = 0;
    return c.Unload(&freed, -3, kPartialKey);
  };
  const Operation markSameJob = [](CLYRCubeInst& c, Environment&) { return c.MarkProcessing(5, nullptr, nullptr); };
  // A refused claim must also name the job that holds the cube. If current is not 5, the result
  // turns into E_FAIL and the row fails.
  const Operation markOtherJob = [](CLYRCubeInst& c, Environment&) {
    LONG current = 0;
    const HRESULT hr = c.MarkProcessing(9, &current, nullptr);
    return hr == kExecuting && current != 5 ? E_FAIL : hr;
  };
  // Takes back the claim bit alone: 0x43 becomes 0x42.
  const Operation cancel = [](CLYRCubeInst& c, Environment&) { return c.CancelProcessing(); };
  // The size starts at -1, so a reset that did not write it fails the row too.
  const Operation reset = [](CLYRCubeInst& c, Environment&) {
    LONG size = -1;
    const HRESULT hr = c.Reset(&size);
    return size == 0 ? hr : E_FAIL;  // nothing was loaded, nothing to give back
  };
  // Sets 0x10 and clears 0x2, so 0x6 becomes 0x14.
  const Operation change = [](CLYRCubeInst& c, Environment&) { return c.ChangeStatus(0x10, 0x2); };
  // The row starts with 0x80 set. The partial load steps back with S_FALSE and leaves that bit to
  // the load that is under way.
  const Operation partialLoad = [](CLYRCubeInst& c, Environment& e) {
    return c.Load(e.ObjectSource(), CubeLoadFlag::kPartial, nullptr, &e.manager, false);
  };

  // The gate can be read off the first rows: 0x1 alone means executing, 0x41 means offline because
  // data is ready but 0x2 is missing, and 0x43 lets readers in although a job holds the cube. The
  // run pointers refer to the local operations above, which must outlive the table.
  struct Row {
    const char* name;
    const Operation* run;
    uint32_t before;
    bool foreign;
    HRESULT result;
    uint32_t after;
  } rows[] = {
      // The reader gate: publishing without data ready, then inactive.
      {"hit 0x1", &recordHit, 0x1, false, kExecuting, 0x1},
      {"hit 0x41", &recordHit, 0x41, false, kOffline, 0x41},
      {"hit 0x0", &recordHit, 0x0, false, kOffline, 0x0},
      {"hit 0x2", &recordHit, 0x2, false, S_OK, 0xA},
      {"hit 0x43", &recordHit, 0x43, false, S_OK, 0x4B},
      {"hit 0x22", &recordHit, 0x22, false, S_OK, 0x2A},
      {"hit foreign", &recordHit, 0x802, true, S_OK, 0x802},
      {"get 0x1", &getReport, 0x1, false, kExecuting, 0x1},
      {"get 0x41", &getReport, 0x41, false, kOffline, 0x41},
      {"get 0x0", &getReport, 0x0, false, kOffline, 0x0},
      {"get 0x2", &getReport, 0x2, false, S_FALSE, 0x2},
      {"get 0x43", &getReport, 0x43, false, S_FALSE, 0x43},
      {"get 0x22", &getReport, 0x22, false, kNoEntry, 0x22},
      {"retrieve 0x1", &retrieve, 0x1, false, kExecuting, 0x1},
      {"retrieve 0x41", &retrieve, 0x41, false, kOffline, 0x41},
      {"retrieve 0x0", &retrieve, 0x0, false, kOffline, 0x0},
      {"retrieve 0x2", &retrieve, 0x2, false, S_FALSE, 0x2},
      {"retrieve 0x43", &retrieve, 0x43, false, S_FALSE, 0x43},
      {"retrieve 0x22", &retrieve, 0x22, false, kNoEntry, 0x22},
      // Activation: "being published" is bit 0x1 alone.
      {"activate 0x0", &activate, 0x0, false, S_OK, 0xA},
      {"activate active", &activate, 0x6, false, S_OK, 0x6},
      {"activate 0x41", &activate, 0x41, false, S_FALSE, 0x41},
      {"activate foreign", &activate, 0x800, true, S_OK, 0x802},
      {"deactivate inactive", &deactivate, 0x4, false, S_FALSE, 0x4},
      {"deactivate published", &deactivate, 0x43, false, kExecuting, 0x43},
      {"deactivate filed", &deactivate, 0x6, false, S_OK, 0xC},
      // Unload does nothing while publishing or unloading, writes nothing
      // when clean or foreign.
      {"unload while unloading", &unload, 0x11A, false, S_OK, 0x11A},
      {"unload while publishing", &unload, 0x1B, false, S_OK, 0x1B},
      {"unload clean", &unload, 0x6, false, S_OK, 0x6},
      {"unload foreign", &unload, 0x82A, true, S_OK, 0x80A},
      // Claiming for a job.
      {"mark free", &markOtherJob, 0x42, false, S_OK, 0x43},
      {"mark same job", &markSameJob, 0x43, false, S_OK, 0x43},
      {"mark other job", &markOtherJob, 0x43, false, kExecuting, 0x43},
      {"cancel", &cancel, 0x43, false, S_OK, 0x42},
      // Reset keeps 0x400 only; 1 when a job published without data.
      {"reset 0x47F", &reset, 0x47F, false, S_OK, 0x400},
      {"reset 0x1", &reset, 0x1, false, S_FALSE, 0x0},
      {"reset keys", &reset, 0x50004446, false, S_OK, 0x400},
      {"change", &change, 0x6, false, S_OK, 0x14},
      {"partial load while loading", &partialLoad, 0x82, false, S_FALSE, 0x82},
  };
  for (const Row& row : rows) {
    // A new cube for each row, so no status or job id is carried over from the row before.
    ZrCOM::ComPtr<CLYRCubeInst> cube = CubeWith(row.before, row.foreign);
    EXPECT_EQ((*row.run)(*cube.Get(), env_), row.result) << row.name;
    EXPECT_EQ(cube->GetStatusWord(), row.after) << row.name << std::hex << " got 0x" << cube->GetStatusWord();
  }
}

// The claim replaces job 5 with 9, and cancelling brings 5 back, so the record does not name a job
// that changed nothing.
TEST_F(CubeInstStatusTest, MarkProcessingKeepsThePreviousJobForCancel) {
  ZrCOM::ComPtr<CLYRCubeInst> cube = CubeWith(0x42);
  EXPECT_EQ(cube->MarkProcessing(9, nullptr, nullptr), S_OK);
  EXPECT_EQ(cube->GetField(&ZrCOMShared::CubeInfoRecord::lastUpdateJobId), 9);
  EXPECT_EQ(cube->CancelProcessing(), S_OK);
  EXPECT_EQ(cube->GetField(&ZrCOMShared::CubeInfoRecord::lastUpdateJobId), 5);
  // Only the refused claim of job 11 may raise a key. The list must hold exactly one, so a key
  // from the successful claim would show.
  env_.Keys().Clear();
  ASSERT_EQ(cube->MarkProcessing(9, nullptr, nullptr), S_OK);
  EXPECT_EQ(cube->MarkProcessing(11, nullptr, nullptr), kExecuting);
  EXPECT_EQ(env_.Keys().Keys(), std::vector<std::string>{"KPL_CUBE_EXECUTING"});
}

// The source's 0x7E loses 0x28 and gains 0x800, which gives 0x856. The copy has none of the
// source's data in memory, so it must not claim to be loaded.
TEST_F(CubeInstStatusTest, AForeignCopyDropsTheLoadedAndInfoBitsOfItsSource) {
  ZrCOM::ComPtr<CLYRCubeInst> source = CubeWith(0x7E);
  source->SetField(&ZrCOMShared::CubeInfoRecord::name, std::u16string(u"Sales"));
  source->SetField(&ZrCOMShared::CubeInfoRecord::persistedSizeKB, 40);
  source->SetField(&ZrCOMShared::CubeInfoRecord::hitCount, 3);
  source->SetField(&ZrCOMShared::CubeInfoRecord::localeIds, std::set<int32_t>{1033, 1036});

  // Made without an id of its own; the cube file path checked below shows that the id passed to
  // InitFromCubeInfo is the one used.
  ZrCOM::ComPtr<CLYRCubeInst> copy = env_.NewCube(GUID_NULL);
  ASSERT_EQ(copy->InitFromCubeInfo(CubeId(1), u"\\\\node\\ClusterCube", static_cast<ICLYRCubeInfo*>(source.Get())),
            S_OK);
  const ZrCOMShared::CubeInfoRecord r = copy->GetRecord();
  EXPECT_EQ(r.status, 0x856u);
  EXPECT_TRUE(copy->IsForeign());
  EXPECT_EQ(r.name, u"Sales");
  // The source was given only a persisted size, so the copy's sizeKB is taken from there.
  EXPECT_EQ(r.sizeKB, 40);
  EXPECT_EQ(r.hitCount, 0);  // hits are not copied
  EXPECT_EQ(r.localeIds, (std::set<int32_t>{1033, 1036}));
  // Built from the folder passed in and not copied from the source.
  EXPECT_EQ(r.cubeFilePath, GetCubeFileName(u"\\\\node\\ClusterCube", CubeId(1)));

  std::u16string names;
  copy->GetLocaleNames(names, 1033);
  EXPECT_EQ(names, u"English (United States), French (France)");
  // An empty locale set reads as "All", and the new text replaces what the string held. The names
  // above follow the order of the set, 1033 before 1036.
  env_.NewCube(CubeId(2))->GetLocaleNames(names, 1033);
  EXPECT_EQ(names, u"All");
}

}  // namespace
