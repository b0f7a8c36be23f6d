// A failure at each host call publishing makes, in turn: publishing either
// ends with a failure and the pooled cube goes on serving its previous data
// (files, objects and report instance untouched), or the failed call is one
// whose failure publishing only logs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_object.h"
#include "CubeServer/include/host/query_statistics.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/user_session.h"
#include "tests/support/cube_info_sample.h"
#include "tests/support/cube_publish_fixture.h"

namespace {

using namespace CubePublishTest;

// The calls whose failure publishing goes on after: the statistics, the
// prompt details, the related-object search, the report flags, the owner and
// the last link of the report instance to its cube.
const std::set<std::pair<std::string, int32_t>> kTolerated = {
    {"ICLYRReportInstance", 99},  {"ICLYRQueryStatistics", 9},  {"ICLYRReportInstance", 146},
    {"ICLYRObjectSource", 6},     {"ICLYRProjectObject", 36},   {"ICLYRReportInstance", 5},
    {"ICLYRReportDefinition", 7}, {"ICLYRObjectInfo", 20},      {"ICLYRReportInstance", 33},
    {"ICLYRObjectSource", 13},    {"ICLYRSearchObject", 8},     {"ICLYRSearchList", 19},
    {"ICLYRSearchList", 12},      {"ICLYRSearchList", 4},       {"ICLYRSearchList", 5},
    {"ICLYRSearchItem", 10},      {"ICLYRReportInstance", 8},   {"ICLYRUserSession", 9},
    {"ICLYRUserSession", 5},      {"ICLYRReportInstance", 336}, {"ICLYRObjectInfo", 29},
    {"ICLYRPropertySets", 13},
};

// The pooled cube serves its previous data after the failed publish is
// given up.
void ExpectPreviousCube(PublishBench& bench, CLYRCubeInst& pooled, const CubeInfoRecord& before,
                        ICLYRReportInstance* previousReport, const std::string& cubeFile) {
  ASSERT_EQ(pooled.CancelProcessing(), S_OK);
  // Giving up the publish gives the cube back its previous job.
  CubeInfoRecord expected = before;
  expected.status &= ~Status::kBeingPublished;
  expected.lastUpdateJobId = JobSpec{}.jobId;
  cube_info_test::ExpectSameFields(pooled.GetRecord(), expected);
  EXPECT_EQ(pooled.RecordHit(), S_OK);
  ComPtr<ICLYRReportInstance> served;
  ASSERT_EQ(pooled.GetReportInstance(served.Receive()), S_OK);
  EXPECT_EQ(served.Get(), previousReport);
  served->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
  EXPECT_EQ(bench.ReadObject(pooled), 11);
  EXPECT_EQ(bench.env.ReadNative(bench.env.NativeOf(GetCubeFileName(bench.env.Folder(), kCubeId))), cubeFile);
}

TEST(CubePublishFailureTest, FailureAtEachHostCallLeavesThePreviousCubeServing) {
  uint64_t calls = 0;
  int failures = 0;
  for (uint64_t k = 0; k == 0 || k < calls; ++k) {
    PublishBench bench;
    ComPtr<PublishJob> previousJob = bench.Job();
    ComPtr<CLYRCubeInst> pooled = bench.NewEntry(*previousJob.Get());
    bench.StageObject(*pooled.Get(), *previousJob.Get(), 11);
    ASSERT_EQ(bench.Update(*pooled.Get(), *previousJob.Get()), S_OK);
    const std::string cubeFile = bench.env.ReadNative(bench.env.NativeOf(GetCubeFileName(bench.env.Folder(), kCubeId)));

    JobSpec next;
    next.seed = 2;
    next.jobId = 9;
    ComPtr<PublishJob> job = bench.Job(next);
    ASSERT_EQ(pooled->MarkProcessing(next.jobId, nullptr, nullptr), S_OK);
    ASSERT_EQ(pooled->SetPublishingReportInstance(job->AsReport()), S_OK);
    bench.StageObject(*pooled.Get(), *job.Get(), 22);
    const CubeInfoRecord before = pooled->GetRecord();
    ComPtr<CLYRCubeInst> copy = bench.CopyOf(*pooled.Get());

    CubeHost::HostCallSwitch& hostCalls = bench.env.Host().Calls();
    hostCalls.ResetSequence();
    if (calls > 0) hostCalls.FailCallAt(k);
    const HRESULT hr = bench.Publish(*copy.Get(), *job.Get());
    if (calls == 0) {
      // The first round counts the calls of a publish that goes through.
      ASSERT_EQ(hr, S_OK);
      calls = hostCalls.CallsSoFar();
      ASSERT_GT(calls, 20u);
      continue;
    }
    const CubeHost::HostCallRecord failed = hostCalls.Calls().at(k);
    SCOPED_TRACE(testing::Message() << "call " << k << ": " << failed.interfaceName << " " << failed.operation);
    hostCalls.ClearFailures();
    if (hr == S_OK) {
      EXPECT_TRUE(kTolerated.count({failed.interfaceName, failed.operation}) == 1);
      continue;
    }
    ++failures;
    copy.Reset();
    ExpectPreviousCube(bench, *pooled.Get(), before, previousJob->AsReport(), cubeFile);
  }
  EXPECT_GT(failures, 20);
}

TEST(CubePublishFailureTest, FailedUnloadPutsThePreviousFieldsBackAndDropsOnlyTheStagedObjects) {
  PublishBench bench;
  auto old = bench.env.Job(500, 9);
  ComPtr<PublishJob> job = bench.Job();
  ComPtr<CLYRCubeInst> pooled = bench.Claimed(*old.Get(), *job.Get(), 8);
  {
    // An object of the cube as it is, and one the job staged.
    ObjectStreamHolder holder;
    ASSERT_EQ(pooled->OpenObjectForWrite(pooled->GetLoadedReportInstanceRaw(), &kObjectId, 1, &holder), S_OK);
    ASSERT_EQ(holder.Writer()->WriteInt(11), S_OK);
  }
  bench.StageObject(*pooled.Get(), *job.Get(), 22);
  ComPtr<CLYRCubeInst> copy = bench.CopyOf(*pooled.Get());
  const CubeInfoRecord before = copy->GetRecord();
  const std::string cubeFile = bench.env.ReadNative(bench.env.NativeOf(GetCubeFileName(bench.env.Folder(), kCubeId)));

  // The immediate unload cannot write the cube file.
  bench.env.Host().Calls().Fail(ICLYRReportInstancePersist::kName, 5);
  UpdateOptions unloaded;
  unloaded.keepInMemory = false;
  EXPECT_EQ(bench.Publish(*copy.Get(), *job.Get(), unloaded), MakeHResult(0x800645DDu));
  bench.env.Host().Calls().ClearFailures();

  cube_info_test::ExpectSameFields(copy->GetRecord(), before);
  EXPECT_EQ(copy->GetLoadedReportInstanceRaw(), nullptr);
  EXPECT_FALSE(copy->IsNoPersist());
  EXPECT_EQ(job->Inner()->OwningCube(), nullptr);
  EXPECT_FALSE(bench.StagedFolderExists());
  EXPECT_EQ(bench.ReadObject(*pooled.Get()), 11);
  EXPECT_EQ(bench.env.ReadNative(bench.env.NativeOf(GetCubeFileName(bench.env.Folder(), kCubeId))), cubeFile);
}

}  // namespace
