/*
 * Runs batches of counting jobs through ProcessingUnits and checks which jobs ran, how often and
 * with what result. RunEvaluations borrows an array of plain job pointers and returns once the
 * batch is finished. Its return value speaks for the batch, while each job keeps its own code for
 * get_ResultCode. The vector from MakeJobs owns the jobs and must outlive the array that Plain
 * makes from it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/processing_units.h"

namespace {

using CubeHost::HostCallSwitch;
using CubeHost::MakeHostObject;
using CubeHost::ProcessingUnits;
using ZrCOM::ComPtr;

// An upper limit for a wait that normally ends much sooner; it only matters when the jobs never
// get queued.
constexpr uint32_t kBoundMs = 20000;

// A job that counts its runs and answers a fixed code; it may run a nested
// batch on the service it is given.
class CountingJob : public CLYREvaluation {
 public:
  // The service pointer is borrowed, so the service must outlive the job.
  explicit CountingJob(HRESULT answer, ICLYREvaluationUnitService* nested = nullptr)
      : answer_(answer), nested_(nested) {}
  HRESULT Execute() override {
    runs.fetch_add(1);
    if (nested_ != nullptr) {
      // The inner answer differs from the outer job's S_OK and from the E_FAIL preset below, so
      // S_FALSE coming out shows that the inner job really ran.
      ComPtr<CountingJob> inner(new CountingJob(S_FALSE));
      CLYREvaluation* batch[] = {inner.Get()};
      if (HRESULT hr = nested_->RunEvaluations(1, batch, 0); hr != S_OK) return hr;
      HRESULT innerResult = E_FAIL;
      inner->get_ResultCode(&innerResult);
      return innerResult;
    }
    return answer_;
  }
  // Atomic because service threads may count while others run.
  std::atomic<int> runs{0};

 private:
  HRESULT answer_;
  ICLYREvaluationUnitService* nested_;
};

std::vector<ComPtr<CountingJob>> MakeJobs(size_t count) {
  std::vector<ComPtr<CountingJob>> jobs;
  // Jobs 0, 3, 6 and so on fail; the others answer their index, a positive success code, so job 4
  // answers 4.
  for (size_t i = 0; i < count; ++i) jobs.emplace_back(new CountingJob(i % 3 == 0 ? E_FAIL : HRESULT(i)));
  return jobs;
}

std::vector<CLYREvaluation*> Plain(const std::vector<ComPtr<CountingJob>>& jobs) {
  std::vector<CLYREvaluation*> plain;
  for (const auto& job : jobs) plain.push_back(job.Get());
  return plain;
}

TEST(ProcessingUnits, RunsEveryJobOnceAndKeepsItsResult) {
  auto units = MakeHostObject<ProcessingUnits>(std::make_shared<HostCallSwitch>(), 3);
  auto jobs = MakeJobs(40);
  auto plain = Plain(jobs);
  // Two callers at once share the threads.
  std::thread other([&] { EXPECT_EQ(units->RunEvaluations(20, plain.data() + 20, 0), S_OK); });
  // S_OK is expected although a third of the jobs fail: a job's failure does not become the
  // batch's.
  EXPECT_EQ(units->RunEvaluations(20, plain.data(), 0), S_OK);
  other.join();
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i]->runs.load(), 1) << i;
    // No job here answers S_OK, so a result that was never written would be noticed.
    HRESULT result = S_OK;
    jobs[i]->get_ResultCode(&result);
    EXPECT_EQ(result, i % 3 == 0 ? E_FAIL : HRESULT(i)) << i;
  }
  EXPECT_EQ(units->ExecutedJobs(), 40u);
}

TEST(ProcessingUnits, JobCancelledBeforeItStartsIsNotExecuted) {
  auto units = MakeHostObject<ProcessingUnits>(std::make_shared<HostCallSwitch>(), 2);
  auto jobs = MakeJobs(3);
  auto plain = Plain(jobs);
  // Starts are held before the batch is handed over, and the cancel waits until all three jobs are
  // queued. Without the pause, job 1 could run before the cancel reached it. The call blocks until
  // the batch ends, hence the extra thread.
  units->PauseStarts();
  std::thread caller([&] { EXPECT_EQ(units->RunEvaluations(3, plain.data(), 0), S_OK); });
  ASSERT_TRUE(units->WaitUntilQueued(3, kBoundMs));
  jobs[1]->Cancel();
  units->ResumeStarts();
  caller.join();
  EXPECT_EQ(jobs[0]->runs.load(), 1);
  EXPECT_EQ(jobs[1]->runs.load(), 0);
  EXPECT_EQ(jobs[2]->runs.load(), 1);
  HRESULT result = E_FAIL;
  jobs[1]->get_ResultCode(&result);
  // A cancelled job reports S_OK, not the 1 it would have answered.
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(units->SkippedJobs(), 1u);
}

// The outer job occupies the only thread. If the inner batch were queued and waited for, nothing
// could run it and both would wait forever.
TEST(ProcessingUnits, NestedBatchRunsInPlaceOnASingleThread) {
  auto units = MakeHostObject<ProcessingUnits>(std::make_shared<HostCallSwitch>(), 1);
  ComPtr<CountingJob> outer(new CountingJob(S_OK, units.Get()));
  CLYREvaluation* batch[] = {outer.Get()};
  ASSERT_EQ(units->RunEvaluations(1, batch, 0), S_OK);
  HRESULT result = E_FAIL;
  outer->get_ResultCode(&result);
  EXPECT_EQ(result, S_FALSE);
}

TEST(ProcessingUnits, SwitchedFailureAndBadArgumentsRunNothing) {
  auto calls = std::make_shared<HostCallSwitch>();
  auto units = MakeHostObject<ProcessingUnits>(calls, 2);
  auto jobs = MakeJobs(2);
  auto plain = Plain(jobs);
  // One null entry refuses the whole batch, so the valid first job must not run either.
  CLYREvaluation* withNull[] = {plain[0], nullptr};
  EXPECT_EQ(units->RunEvaluations(2, withNull, 0), E_INVALIDARG);
  EXPECT_EQ(units->RunEvaluations(-1, plain.data(), 0), E_INVALIDARG);
  EXPECT_EQ(units->RunEvaluations(2, nullptr, 0), E_INVALIDARG);
  // The failure is spent on one call: the next one fails, the one after it runs both jobs.
  calls->Fail(ICLYREvaluationUnitService::kName, 3, E_OUTOFMEMORY, 0, 1);
  EXPECT_EQ(units->RunEvaluations(2, plain.data(), 0), E_OUTOFMEMORY);
  EXPECT_EQ(units->ExecutedJobs(), 0u);
  EXPECT_EQ(units->RunEvaluations(2, plain.data(), 0), S_OK);
  EXPECT_EQ(units->ExecutedJobs(), 2u);
  // Refused calls count too: three with bad arguments, one switched to fail and one that ran make
  // five.
  EXPECT_EQ(calls->CountOf(ICLYREvaluationUnitService::kName, 3), 5u);

  // Equal start values make the later inequality fail unless the call writes real unit numbers.
  // Giving the same pair back twice is refused, since it is no longer reserved.
  LONG first = -9999, second = -9999;
  ASSERT_EQ(units->ReserveUnits(&first, &second), S_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(units->ReservedUnits().size(), 2u);
  EXPECT_EQ(units->GiveBackUnits(first, second), S_OK);
  EXPECT_EQ(units->GiveBackUnits(first, second), E_INVALIDARG);
  EXPECT_TRUE(units->ReservedUnits().empty());
}

}  // namespace
