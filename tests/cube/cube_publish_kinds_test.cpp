// Each kind of executed report instance, published the way the manager does
// it (copy, publish, persist, swap): the cube's status, sizes, owner, data
// and files afterwards; and the published cube read back from its files.
#include <gtest/gtest.h>

#include "CubeServer/include/host/query_statistics.h"
#include "platform/comshared/property_set_ids.h"
#include "tests/support/cube_info_sample.h"
#include "tests/support/cube_publish_fixture.h"

namespace {

using namespace CubePublishTest;

// One row of the table: how the job and the project are set up, then what the cube must look like
// after the update. The defaults at the end describe a cube that is written to its files and stays
// loaded.
struct Kind {
  const char* name;
  bool republish;  // the pool holds a published, loaded cube of older data
  JobSpec job;
  UpdateOptions update;
  bool system40 = false;  // the project allows converting flagged definitions
  // Expected afterwards.
  uint32_t status = 0;
  bool filed = true;
  bool loaded = true;
};

TEST(CubePublishKindsTest, EachKindOfExecutedInstanceLeavesItsCube) {
  // Stands in for the multi-source library and answers each conversion with S_OK. Its conversion
  // count is static, so it outlives a row.
  ScopedMultiSourceLibrary library(S_OK);
  const JobSpec plain{};
  JobSpec refresh = plain;
  refresh.executionType = ReportInstanceValue::kExecutionIncrementalRefresh;
  // A row count of its own, so that the check of count1 against the job's rows does not rest on
  // one default number.
  refresh.rows = 3000;
  JobSpec notPersisted = plain;
  notPersisted.reportFlags = ReportInstanceValue::kFlagNotPersisted;
  JobSpec documentDataSet = plain;
  documentDataSet.reportFlags = ReportInstanceValue::kFlagDocumentDataSet;
  JobSpec flagged = plain;
  flagged.definitionId = kFlaggedDefinitionId;
  const UpdateOptions kept{};
  UpdateOptions multiSourceDefault;
  multiSourceDefault.multiSourceDefault = true;
  UpdateOptions unloaded;
  unloaded.keepInMemory = false;
  constexpr uint32_t kFiledLoaded = Status::kActive | Status::kFilesWritten | Status::kLoaded | Status::kDataReady;

  // Rows differ from kFiledLoaded only where their kind matters. A cube not to be persisted has
  // the two dirty bits in place of kFilesWritten, and one not kept in memory lacks kLoaded. Both
  // flagged rows keep kDefinitionFlag100, but only the one whose project allows conversion gains
  // kMultiSource.
  const Kind kinds[] = {
      {"new cube", false, plain, kept, false, kFiledLoaded},
      {"republish", true, plain, kept, false, kFiledLoaded},
      {"incremental refresh", true, refresh, kept, false, kFiledLoaded},
      {"document data set", false, documentDataSet, kept, false, kFiledLoaded},
      {"multi-source by the upgrade default", false, plain, multiSourceDefault, false,
       kFiledLoaded | Status::kMultiSource},
      {"multi-source by conversion", false, flagged, kept, true,
       kFiledLoaded | Status::kMultiSource | Status::kDefinitionFlag100},
      {"flagged, project too old to convert", false, flagged, kept, false, kFiledLoaded | Status::kDefinitionFlag100},
      {"not to be persisted", false, notPersisted, kept, false,
       Status::kActive | Status::kInfoFileDirty | Status::kCubeFileDirty | Status::kLoaded | Status::kDataReady, false},
      {"not kept in memory", false, plain, unloaded, false,
       Status::kActive | Status::kFilesWritten | Status::kDataReady, true, false},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    PublishBench bench;
    if (kind.system40) {
      // The version must be in the project's properties before the update, because publishing
      // reads it to decide on the conversion.
      bench.env.Host().Project()->Properties().Put(ZrCOMShared::gID_SystemVersionPropertySet,
                                                   ZrCOMShared::kSystemVersionProperty, ZrCOM::Variant(u"40.1"));
    }
    ComPtr<PublishJob> job = bench.Job(kind.job);
    ComPtr<CLYRCubeInst> pooled;
    GUID previousVersion{};
    if (kind.republish) {
      auto old = bench.env.Job(500, 9);
      pooled = bench.Claimed(*old.Get(), *job.Get(), kind.job.jobId);
      // Taken before the update, to prove that a republish gives the data a new version id. For a
      // new cube it stays the null GUID.
      previousVersion = pooled->GetRecord().dataVersionId;
    } else {
      pooled = bench.NewEntry(*job.Get());
    }
    // Staged before the update, so that publishing has an object to move into the current folder.
    bench.StageObject(*pooled.Get(), *job.Get(), 77);

    ASSERT_EQ(bench.Update(*pooled.Get(), *job.Get(), kind.update), S_OK);

    const CubeInfoRecord r = pooled->GetRecord();
    EXPECT_EQ(r.status, kind.status) << std::hex << r.status;
    EXPECT_EQ(r.sizeKB, KBOf(*job.Get()));
    // The persisted size follows the size in every row, including the one that writes no files.
    EXPECT_EQ(r.persistedSizeKB, r.sizeKB);
    EXPECT_TRUE(r.ownerName == ZrCOM::Bstr(u"Ada"));
    EXPECT_EQ(r.ownerId, kUserId);
    EXPECT_EQ(r.lastUpdateJobId, kind.job.jobId);
    EXPECT_EQ(r.count1, static_cast<int64_t>(kind.job.rows));
    EXPECT_EQ(r.relatedObjectId, kRelatedId);
    EXPECT_TRUE(r.promptDetails == ZrCOM::Bstr(u"Region: North"));
    EXPECT_NE(r.dataVersionId, GUID_NULL);
    EXPECT_NE(r.dataVersionId, previousVersion);
    ASSERT_TRUE(r.queryStatistics);
    // The record must hold its own copy of the statistics: another object than the job's, with the
    // same value in it.
    EXPECT_NE(r.queryStatistics.Get(), static_cast<ICLYRQueryStatistics*>(job->statistics.Get()));
    EXPECT_EQ(StatisticsValueOf(r), kStatisticsValue);
    EXPECT_EQ(pooled->IsNoPersist(), !kind.filed);
    EXPECT_EQ(bench.CubeFileExists(), kind.filed);
    EXPECT_EQ(bench.InfoFileExists(), kind.filed);
    // A cube not kept in memory has let go of the job's report instance by the time the update
    // returns.
    EXPECT_EQ(pooled->GetLoadedReportInstanceRaw(), kind.loaded ? job->AsReport() : nullptr);
    if (kind.loaded) {
      // The job's report instance reaches this cube's objects: the staged
      // object became current, once.
      EXPECT_EQ(job->Inner()->OwningCube(), pooled->AsCubeInst());
      EXPECT_EQ(bench.ReadObject(*pooled.Get()), 77);
    }
    // Whatever the kind, publishing leaves no staged folder behind, or its objects could mix with
    // those of a later job.
    EXPECT_FALSE(bench.StagedFolderExists());
    EXPECT_EQ(ScopedMultiSourceLibrary::conversions.load(), kind.system40 ? 1 : 0);
    // Put back to 0 for the next row, which would otherwise see the conversions of this one.
    ScopedMultiSourceLibrary::conversions = 0;
  }
}

TEST(CubePublishKindsTest, PublishedCubeLoadsBackFromItsFilesAsItWasPublished) {
  PublishBench bench;
  ComPtr<PublishJob> job = bench.Job();
  ComPtr<CLYRCubeInst> pooled = bench.NewEntry(*job.Get());
  ASSERT_EQ(bench.Update(*pooled.Get(), *job.Get()), S_OK);
  const CubeInfoRecord published = pooled->GetRecord();

  // A second cube object with the same id shares nothing with the first, so what it holds after
  // the two loads can only come from the files.
  ComPtr<CLYRCubeInst> restarted = bench.env.NewCube(kCubeId);
  ASSERT_EQ(restarted->LoadCubeInfo(bench.env.Folder()), S_OK);
  // The record has to be read first by LoadCubeInfo; this call then brings in the data.
  ASSERT_EQ(restarted->Load(bench.env.ObjectSource(), 0, nullptr, &bench.env.manager, false), S_OK);
  const CubeInfoRecord loaded = restarted->GetRecord();

  // Only what a load sets by itself differs: the hit count starts at 0.
  CubeInfoRecord expected = published;
  expected.hitCount = 0;
  cube_info_test::ExpectSameFields(loaded, expected);
  // Checked apart from the other fields, by the value inside, because the loaded statistics are a
  // different object.
  ASSERT_TRUE(loaded.queryStatistics);
  EXPECT_EQ(StatisticsValueOf(loaded), kStatisticsValue);
  // Compared by content with the table of the job, so the test covers the rows in the cube file as
  // well as the record.
  const auto table = CubeInstTest::Environment::LoadedTable(*restarted.Get());
  ASSERT_TRUE(table);
  EXPECT_TRUE(*table == *job->Inner()->Table());
}

}  // namespace
