// The branches inside publishing: the status it keeps, the multi-source
// decision and conversion, what it only logs, the definition save before
// it, the item values of that save, and the duplicate for an export.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CubeServer/cube/cube_publish.h"
#include "CubeServer/include/status_codes.h"
#include "platform/comshared/property_set_ids.h"
#include "tests/support/cube_publish_fixture.h"

namespace {

using namespace CubePublishTest;

// Looks for a message key among those the environment has collected, wherever it stands in the
// list.
bool Raised(PublishBench& bench, const std::string& key) {
  const auto keys = bench.env.Keys().Keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

TEST(CubePublishStepsTest, StatusAndMultiSourceDecision) {
  // The states of the tuning property on the definition. kUnset puts no property at all, and
  // kUnreadable makes the call that reads it fail.
  enum class Tuning { kUnset, kZero, kOne, kUnreadable };
  // One publish: the status word and settings it starts from, then its result, the status word it
  // leaves and how many host calls of each sort it makes. The defaults fit a plain publish, with
  // one reset and neither a conversion nor a save.
  struct Row {
    const char* name;
    uint32_t before;
    LONG mode = 0;
    LONG reportFlags = 0;
    bool flagged = false;  // the definition carries flag 0x100 and a second object
    const char16_t* systemVersion = nullptr;
    HRESULT conversion = S_OK;
    bool saveFails = false;
    Tuning tuning = Tuning::kUnset;
    bool multiSourceDefault = true;
    // Expected.
    HRESULT result = S_OK;
    uint32_t after = 0;
    int conversions = 0;
    // Expected calls of operation 10 on the object context, which saves the converted definition.
    // An attempt that fails counts too.
    size_t saves = 0;
    size_t resets = 1;
    const char* raised = nullptr;
  };
  constexpr uint32_t P = 0x7A;  // what every publish sets
  // The first row starts at 0x4C25 and ends at 0x447A: bits 0x800, 0x4 and 0x1 go, 0x400 stays,
  // 0x4000 is set and 0x7A is added. For a flagged definition the version decides: 39.9 gets no
  // multi-source bit even with tuning 1, while 40 and 41 lead to a conversion. S_FALSE from the
  // conversion still sets the bit but saves nothing. A failed conversion or save leaves 0x401 as
  // it was.
  const Row rows[] = {
      {"multi-source, foreign, flagged, loaded, filed, publishing", 0x4C25, 0, 0, false, nullptr, S_OK, false,
       Tuning::kUnset, true, S_OK, 0x4400 | P},
      {"context mode 1 decides nothing and resets nothing", 0x1, 1, 0, false, nullptr, S_OK, false, Tuning::kUnset,
       true, S_OK, P, 0, 0, 0},
      {"no reset for a cube not to be persisted", 0x1, 0, ReportInstanceValue::kFlagNotPersisted, false, nullptr, S_OK,
       false, Tuning::kZero, true, S_OK, P, 0, 0, 0},
      {"unset tuning takes the default", 0x1, 0, 0, false, nullptr, S_OK, false, Tuning::kUnset, true, S_OK,
       0x4000 | P},
      {"unset tuning without the default", 0x1, 0, 0, false, nullptr, S_OK, false, Tuning::kUnset, false, S_OK, P},
      {"tuning 0 never", 0x1, 0, 0, false, nullptr, S_OK, false, Tuning::kZero, true, S_OK, P},
      {"tuning 1 always", 0x1, 0, 0, false, nullptr, S_OK, false, Tuning::kOne, false, S_OK, 0x4000 | P},
      {"an unreadable tuning counts as 0", 0x1, 0, 0, false, nullptr, S_OK, false, Tuning::kUnreadable, true, S_OK, P},
      {"flagged, version below 40", 0x401, 0, 0, true, u"39.9", S_OK, false, Tuning::kOne, true, S_OK, 0x400 | P},
      {"flagged, version 40, converted and saved", 0x401, 0, 0, true, u"40", S_OK, false, Tuning::kUnset, true, S_OK,
       0x4400 | P, 1, 1},
      {"flagged, version 40, multi-source already", 0x401, 0, 0, true, u"41", S_FALSE, false, Tuning::kUnset, true,
       S_OK, 0x4400 | P, 1, 0},
      {"flagged, conversion fails", 0x401, 0, 0, true, u"40", E_ACCESSDENIED, false, Tuning::kUnset, true,
       E_ACCESSDENIED, 0x401, 1, 0, 0, "KPL_UPDATE_CUBE_FAILED"},
      {"flagged, converted definition not saved", 0x401, 0, 0, true, u"40", S_OK, true, Tuning::kUnset, true,
       KPL_SAVE_CUBE_FAILED, 0x401, 1, 1, 0, "KPL_SAVE_CUBE_FAILED"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PublishBench bench;
    // Sets what the library answers to a conversion in this row. Its counters are static, so the
    // expected counts need them to start at 0 here.
    ScopedMultiSourceLibrary library(row.conversion);
    CubeHost::HostCallSwitch& calls = bench.env.Host().Calls();
    if (row.systemVersion != nullptr) {
      bench.env.Host().Project()->Properties().Put(ZrCOMShared::gID_SystemVersionPropertySet,
                                                   ZrCOMShared::kSystemVersionProperty,
                                                   ZrCOM::Variant(std::u16string_view(row.systemVersion)));
    }
    JobSpec spec;
    spec.reportFlags = row.reportFlags;
    if (row.flagged) spec.definitionId = kFlaggedDefinitionId;
    ComPtr<PublishJob> job = bench.Job(spec);
    // Only these two settings put the property; the other two leave the definition without it.
    if (row.tuning == Tuning::kZero || row.tuning == Tuning::kOne) {
      job->Inner()->Definition()->Properties().Put(ZrCOMShared::gID_TuningSelectPropertySet,
                                                   ZrCOMShared::kCubeUpgradeTuningProperty,
                                                   ZrCOM::Variant(int32_t{row.tuning == Tuning::kOne ? 1 : 0}));
    }
    // The row with this failure has the default switched on and still expects no multi-source bit,
    // so a failed read must not be taken for an unset property.
    if (row.tuning == Tuning::kUnreadable) calls.Fail(ICLYRPropertySets::kName, 13);
    if (row.saveFails) calls.Fail(ICLYRObjectContext::kName, 10);
    job->Source().mode = row.mode;
    ComPtr<CLYRCubeInst> copy = bench.CopyOf(*bench.NewEntry(*job.Get()).Get());
    // Set on the copy just before publishing, so the status does not depend on what creating or
    // copying the entry left in it.
    copy->SetField(&CubeInfoRecord::status, row.before);
    // From here the log holds only the calls of the publish. The failures set above stay in force,
    // and the rows with an unreadable tuning or a failed save depend on that.
    calls.ResetSequence();
    UpdateOptions options;
    options.multiSourceDefault = row.multiSourceDefault;

    EXPECT_EQ(bench.Publish(*copy.Get(), *job.Get(), options), row.result);
    // This holds for failed rows as well: the status word must then be the one the publish started
    // from.
    EXPECT_EQ(copy->GetStatusWord(), row.after) << std::hex << copy->GetStatusWord();
    EXPECT_EQ(ScopedMultiSourceLibrary::conversions.load(), row.conversions);
    // A table map is made only once the converted definition has been saved. The row whose save
    // fails therefore counts one save and no map.
    EXPECT_EQ(static_cast<size_t>(ScopedMultiSourceLibrary::tableMaps.load()), row.result == S_OK ? row.saves : 0u);
    EXPECT_EQ(calls.CountOf(ICLYRObjectContext::kName, 10), row.saves);
    EXPECT_EQ(calls.CountOf(ICLYRObjectContext::kName, 15), row.resets);
    // Context mode 1 skips this call. In any other mode it is made once, even if the publish fails
    // later.
    EXPECT_EQ(calls.CountOf(ICLYRObjectContext::kName, 36), row.mode == 1 ? 0u : 1u);
    if (row.raised != nullptr) {
      EXPECT_TRUE(Raised(bench, row.raised));
    }
  }
}

TEST(CubePublishStepsTest, MissingStatisticsAndPromptDetailsOnlyEmptyThoseFields) {
  PublishBench bench;
  JobSpec spec;
  spec.withStatistics = false;
  ComPtr<PublishJob> job = bench.Job(spec);
  ComPtr<CLYRCubeInst> copy = bench.CopyOf(*bench.NewEntry(*job.Get()).Get());
  // Old values are put in both fields first, so the checks show that publishing empties them
  // rather than leaving them alone.
  copy->SetField(&CubeInfoRecord::queryStatistics, cube_info_test::NewFakeStatistics());
  copy->SetField(&CubeInfoRecord::promptDetails, ZrCOM::Bstr(u"old"));
  bench.env.Host().Calls().Fail(ICLYRReportInstance::kName, 146);  // not called with the option below

  UpdateOptions noPromptDetails;
  noPromptDetails.options = CubePublish::kOptionNoPromptDetails;
  ASSERT_EQ(bench.Publish(*copy.Get(), *job.Get(), noPromptDetails), S_OK);
  EXPECT_FALSE(copy->GetRecord().queryStatistics);
  EXPECT_TRUE(copy->GetRecord().promptDetails.IsNull());
  EXPECT_EQ(bench.env.Host().Calls().CountOf(ICLYRReportInstance::kName, 146), 0u);

  // A failing expansion is logged; the cube is published without details.
  ComPtr<PublishJob> next = bench.Job();
  ComPtr<CLYRCubeInst> again = bench.CopyOf(*copy.Get());
  // The failure set for call 146 is still in force. With the default options publishing now makes
  // that call, and has to go on when it fails.
  ASSERT_EQ(bench.Publish(*again.Get(), *next.Get()), S_OK);
  EXPECT_TRUE(again->GetRecord().promptDetails.IsNull());
  // This job has statistics, so the field emptied by the first publish is filled again.
  EXPECT_TRUE(again->GetRecord().queryStatistics);
}

TEST(CubePublishStepsTest, DefinitionIsSavedFirstWhenTheReportAsks) {
  PublishBench bench;
  JobSpec spec;
  spec.publishFlags = CubePublish::kPublishFlagSaveDefinition;
  ComPtr<PublishJob> job = bench.Job(spec);
  // In this mode publishing has to change the holder's mode before the definition is saved and
  // change it back afterwards, which the two calls of operation 55 below show.
  job->holderMode = PublishHostValue::kHolderModeSaveAround;
  CubeHost::HostCallSwitch& calls = bench.env.Host().Calls();
  ComPtr<CLYRCubeInst> copy = bench.CopyOf(*bench.NewEntry(*job.Get()).Get());

  calls.ResetSequence();
  ASSERT_EQ(bench.Publish(*copy.Get(), *job.Get()), S_OK);
  EXPECT_EQ(job->definitionSaves.load(), 1);
  const auto modes = calls.CallsOf(ICLYRReportInstance::kName, 55);
  ASSERT_EQ(modes.size(), 2u);
  // The first call sets mode 2 for the save and the second puts back 1, so their order matters as
  // much as their number.
  EXPECT_EQ(modes[0].arguments, "2");
  EXPECT_EQ(modes[1].arguments, "1");
  ASSERT_EQ(calls.CountOf(ICLYRReportInstance::kName, 309), 1u);
  EXPECT_EQ(calls.CallsOf(ICLYRReportInstance::kName, 309)[0].arguments, "0, 16");

  // A failed save ends publishing with its code; the mode is put back.
  calls.ResetSequence();
  // Set after the log is emptied, so the counts below belong to the failing publish alone.
  calls.Fail(ICLYRDefinitionSaver::kName, 129, E_ACCESSDENIED);
  ComPtr<CLYRCubeInst> failed = bench.CopyOf(*copy.Get());
  EXPECT_EQ(bench.Publish(*failed.Get(), *job.Get()), E_ACCESSDENIED);
  // Two calls again: the mode is put back on the failure path too, and only the step after the
  // save, operation 309, is left out.
  EXPECT_EQ(calls.CountOf(ICLYRReportInstance::kName, 55), 2u);
  EXPECT_EQ(calls.CountOf(ICLYRReportInstance::kName, 309), 0u);
}

// Items with values, counted from 1.
class Items : public CubeHost::HostObject<ICLYRItemCollection> {
 public:
  // An item that only stores a number, so a test can read back what was written to it.
  class Item : public CubeHost::HostObject<ICLYRItem> {
   public:
    explicit Item(LONG v) : value(v) {}
    HRESULT SetValue(LONG v) override {
      value = v;
      return S_OK;
    }
    HRESULT GetValue(LONG* v) override {
      *v = value;
      return S_OK;
    }
    LONG value;
  };
  explicit Items(std::vector<LONG> values) {
    // The pointer made here is a temporary that lets go at the end of the statement, so the list
    // has to hold a reference of its own.
    for (LONG v : values) items_.emplace_back(CubeHost::MakeHostObject<Item>(v).Get());
  }
  HRESULT GetCount(LONG* count) override {
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }
  // Index 1 gives the first element. An index of 0 turns into a huge unsigned number, and at()
  // throws instead of reading outside the list.
  HRESULT GetItem(LONG index, ICLYRItem** item) override { return items_.at(index - 1).CopyTo(item); }
  std::vector<LONG> Values() const {
    std::vector<LONG> values;
    // The cast down is valid because the constructor is the only place that fills the list, and it
    // puts in nothing but Item objects.
    for (const auto& item : items_) values.push_back(static_cast<Item*>(item.Get())->value);
    return values;
  }

 private:
  std::vector<ComPtr<ICLYRItem>> items_;
};

TEST(CubePublishStepsTest, ItemValuesAreSwappedAndPutBack) {
  auto items = CubeHost::MakeHostObject<Items>(std::vector<LONG>{5, 6, 7});
  LONG value = 0;
  // Every item gets the 0 passed in, and value comes back as 5, the old number of item 1. The old
  // 6 and 7 are not kept, so the second call gives 5, 5, 5.
  ASSERT_EQ(CubePublish::ReplaceItemValues(items.Get(), value), S_OK);
  EXPECT_EQ(items->Values(), (std::vector<LONG>{0, 0, 0}));
  EXPECT_EQ(value, 5);
  ASSERT_EQ(CubePublish::ReplaceItemValues(items.Get(), value), S_OK);
  EXPECT_EQ(items->Values(), (std::vector<LONG>{5, 5, 5}));
  EXPECT_EQ(value, 0);

  // Item 1 at the wanted value already: nothing changes, the value stays.
  auto settled = CubeHost::MakeHostObject<Items>(std::vector<LONG>{3, 8});
  value = 3;
  // Only item 1 is compared with the wanted value. As it is 3 already, the 8 in item 2 stays too.
  ASSERT_EQ(CubePublish::ReplaceItemValues(settled.Get(), value), S_OK);
  EXPECT_EQ(settled->Values(), (std::vector<LONG>{3, 8}));
  EXPECT_EQ(value, 3);

  auto empty = CubeHost::MakeHostObject<Items>(std::vector<LONG>{});
  value = 9;
  // With no first item to take an old number from, value becomes 0. A null collection, below,
  // leaves it at 9.
  ASSERT_EQ(CubePublish::ReplaceItemValues(empty.Get(), value), S_OK);
  EXPECT_EQ(value, 0);
  value = 9;
  EXPECT_EQ(CubePublish::ReplaceItemValues(nullptr, value), S_OK);
  EXPECT_EQ(value, 9);
}

TEST(CubePublishStepsTest, DuplicateForAnExportIsANewLoadedCube) {
  PublishBench bench;
  ComPtr<PublishJob> job = bench.Job();
  // Created with the null id; InitDuplicate has to give it a new one.
  ComPtr<CLYRCubeInst> duplicate = bench.env.NewCube(GUID_NULL);
  ASSERT_EQ(duplicate->InitDuplicate(job->AsReport(), u"K:\\export"), S_OK);
  const CubeInfoRecord r = duplicate->GetRecord();
  EXPECT_NE(r.cubeInstanceId, GUID_NULL);
  // The 0x7A that publishing sets, plus 0x400.
  EXPECT_EQ(r.status, 0x47Au);
  EXPECT_EQ(r.sizeKB, KBOf(*job.Get()));
  EXPECT_EQ(r.persistedSizeKB, r.sizeKB);
  EXPECT_EQ(r.ownerId, kUserId);
  EXPECT_EQ(r.name, u"Sales");
  EXPECT_EQ(r.definitionId, CubeInstTest::kDefinitionId);
  // The path is built from the folder passed in and the duplicate's new id, so it cannot name the
  // file of the source cube.
  EXPECT_EQ(r.cubeFilePath, GetCubeFileName(u"K:\\export", r.cubeInstanceId));
  ASSERT_TRUE(r.queryStatistics);
  EXPECT_EQ(StatisticsValueOf(r), kStatisticsValue);
  // The duplicate refers to the job's own report instance; the data is not copied.
  EXPECT_EQ(duplicate->GetLoadedReportInstanceRaw(), job->AsReport());

  // Without statistics to copy there is no duplicate.
  JobSpec bare;
  bare.withStatistics = false;
  // The cube must be refused with an error here, although a plain publish only leaves the
  // statistics empty.
  ComPtr<PublishJob> withoutStatistics = bench.Job(bare);
  ComPtr<CLYRCubeInst> refused = bench.env.NewCube(GUID_NULL);
  EXPECT_EQ(refused->InitDuplicate(withoutStatistics->AsReport(), u"K:\\export"), E_UNEXPECTED);
}

}  // namespace
