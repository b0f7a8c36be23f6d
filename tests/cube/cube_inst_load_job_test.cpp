// The load-cube job on the host's processing units: reading cube infos,
// paging cubes in, reading foreign cube infos, and a job cancelled before
// it starts.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CubeServer/cube/load_cube_evaluation.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;

class CubeInstLoadJobTest : public ::testing::Test {
 protected:
  // The raw pointers carry no references; the caller's vector keeps the jobs alive until the run
  // returns. The result covers the run as a whole, so the tests also ask each job for its own with
  // ResultOf.
  HRESULT Run(std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>>& jobs) {
    std::vector<CLYREvaluation*> raw;
    for (auto& job : jobs) raw.push_back(job.Get());
    return env_.Host().Units()->RunEvaluations(static_cast<LONG>(raw.size()), raw.data(), 0);
  }
  // Starts as a failure, so a getter that left the value alone would not pass for success.
  static HRESULT ResultOf(CLYRLoadCubeEvaluation& job) {
    HRESULT code = E_FAIL;
    job.get_ResultCode(&code);
    return code;
  }

  Environment env_;
};

// Two rounds over the same six cubes: the first reads their infos from the folder without a
// manager, the second pages their data in through the manager.
TEST_F(CubeInstLoadJobTest, JobsReadCubeInfosAndPageCubesInOnTheUnits) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(200, 5);
  std::vector<ZrCOM::ComPtr<CLYRCubeInst>> fresh;
  std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>> jobs;
  for (uint32_t n = 1; n <= 6; ++n) {
    // The cube returned here is dropped at once; only its files are wanted. The fresh cube with
    // the same id then has to get its name and status from disk.
    env_.FiledCube(CubeId(n), job.Get(), -3);
    fresh.push_back(env_.NewCube(CubeId(n)));
    jobs.push_back(CLYRLoadCubeEvaluation::Create());
    // Without paging in, the job needs the folder and no manager. The second round is the reverse:
    // an empty folder is accepted there because the manager does the work.
    ASSERT_EQ(jobs.back()->InitForCube(1, 2, fresh.back().Get(), env_.Folder(), false, nullptr, false), S_OK);
  }
  ASSERT_EQ(Run(jobs), S_OK);
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(ResultOf(*jobs[i].Get()), S_OK);
    EXPECT_EQ(fresh[i]->GetRecord().name, u"Sales");
    EXPECT_NE(fresh[i]->GetStatusWord() & CubeInstStatus::kActive, 0u);
  }

  // Paging in through the manager, filtered by the load-at-start list.
  std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>> pageIns;
  for (auto& cube : fresh) {
    pageIns.push_back(CLYRLoadCubeEvaluation::Create());
    ASSERT_EQ(pageIns.back()->InitForCube(1, 2, cube.Get(), u"", true, &env_.manager, true), S_OK);
  }
  ASSERT_EQ(Run(pageIns), S_OK);
  EXPECT_EQ(env_.manager.pageIns.load(), 6);
  // The last argument of InitForCube must reach the manager unchanged.
  EXPECT_TRUE(env_.manager.lastStartList.load());
  for (size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(ResultOf(*pageIns[i].Get()), S_OK);
    EXPECT_EQ(*Environment::LoadedTable(*fresh[i].Get()), *job->Table());
  }
  // One reservation for each of the six cubes; reading the infos in the first round reserved
  // nothing.
  EXPECT_EQ(env_.manager.Held(), 6);
}

// No cube is handed to this kind of job. It passes the id and the folder on to the manager, which
// records them for the checks below.
TEST_F(CubeInstLoadJobTest, AForeignCubeInfoIsReadThroughTheManager) {
  std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>> jobs{CLYRLoadCubeEvaluation::Create()};
  ASSERT_EQ(jobs[0]->InitForRemoteCubeInfo(1, 2, &env_.manager, CubeId(3), u"\\\\node2\\ClusterCube"), S_OK);
  ASSERT_EQ(Run(jobs), S_OK);
  EXPECT_EQ(ResultOf(*jobs[0].Get()), S_OK);
  // Stops the test here if nothing was recorded, since the next lines read element 0.
  ASSERT_EQ(env_.manager.remoteLoads.size(), 1u);
  EXPECT_EQ(env_.manager.remoteLoads[0].first, CubeId(3));
  EXPECT_EQ(env_.manager.remoteLoads[0].second, u"\\\\node2\\ClusterCube");
}

TEST_F(CubeInstLoadJobTest, AJobCancelledBeforeItStartsLoadsNothing) {
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env_.Job(200, 6);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.FiledCube(CubeId(1), job.Get(), -3);
  std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>> jobs{CLYRLoadCubeEvaluation::Create()};
  ASSERT_EQ(jobs[0]->InitForCube(1, 2, cube.Get(), u"", true, &env_.manager, false), S_OK);

  CubeHost::ProcessingUnits* units = env_.Host().Units();
  // With starts paused, the job stays in the queue, which gives the test a sure moment to cancel
  // it before it runs.
  units->PauseStarts();
  const uint64_t skipped = units->SkippedJobs();
  // Run does not return while its job is held back, so it needs a thread of its own.
  std::thread runner([&] { Run(jobs); });
  // Cancelling before the job is queued would test another case, so the test waits for it to
  // arrive. The order after that matters too: cancel first, then resume, or a unit could start the
  // job.
  ASSERT_TRUE(units->WaitUntilQueued(1, 30000));
  jobs[0]->Cancel();
  units->ResumeStarts();
  runner.join();
  // The unit passed over the job instead of running it, which is why neither the manager nor the
  // cube saw anything of it.
  EXPECT_EQ(units->SkippedJobs(), skipped + 1);
  EXPECT_EQ(env_.manager.pageIns.load(), 0);
  EXPECT_EQ(cube->GetLoadedReportInstanceRaw(), nullptr);
  // Run directly, a cancelled job still answers 0 and does nothing.
  EXPECT_EQ(jobs[0]->Execute(), S_OK);
  EXPECT_EQ(env_.manager.pageIns.load(), 0);
}

// Null pointers give E_POINTER, while an empty folder or an empty id gives E_INVALIDARG. The same
// job object is used throughout, so a refused call must not spoil a later one.
TEST_F(CubeInstLoadJobTest, InitRefusesMissingArguments) {
  ZrCOM::ComPtr<CLYRCubeInst> cube = env_.NewCube(CubeId(1));
  ZrCOM::ComPtr<CLYRLoadCubeEvaluation> job = CLYRLoadCubeEvaluation::Create();
  EXPECT_EQ(job->InitForCube(1, 2, nullptr, env_.Folder(), false, nullptr, false), E_POINTER);
  EXPECT_EQ(job->InitForCube(1, 2, cube.Get(), u"", false, nullptr, false), E_INVALIDARG);
  EXPECT_EQ(job->InitForRemoteCubeInfo(1, 2, nullptr, CubeId(1), u"x"), E_POINTER);
  EXPECT_EQ(job->InitForRemoteCubeInfo(1, 2, &env_.manager, CubeId(1), nullptr), E_POINTER);
  EXPECT_EQ(job->InitForRemoteCubeInfo(1, 2, &env_.manager, GUID_NULL, u"x"), E_INVALIDARG);
  // Paging in without a manager has nothing to page in through.
  ASSERT_EQ(job->InitForCube(1, 2, cube.Get(), u"", true, nullptr, false), S_OK);
  // InitForCube accepts the null manager, so the refusal comes only when the job runs.
  EXPECT_EQ(job->Execute(), E_POINTER);
  LONG type = 0;
  job->get_ExecutionType(&type);
  EXPECT_EQ(type, CLYRLoadCubeEvaluation::kExecutionType);
}

}  // namespace
