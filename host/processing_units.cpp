/*
 * Runs batches of jobs on a fixed set of threads. RunEvaluations queues tasks that point to a
 * Batch on its own stack and sleeps until the threads have counted that batch down to zero. One
 * mutex guards the queue, the batch counts, the flags, the totals and the reserved units, but jobs
 * run outside it. Threads sleep on wake_, waiters on changed_.
 */
#include "host/processing_units.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>

namespace CubeHost {
namespace {
// Set on the pool's own threads: a job that runs a batch itself gets it run
// in place, since waiting for the pool from inside it could wait for ever.
thread_local const ProcessingUnits* currentPool = nullptr;
}  // namespace

ProcessingUnits::ProcessingUnits(std::shared_ptr<HostCallSwitch> calls, uint32_t threadCount)
    : calls_(std::move(calls)) {
  // Read before the threads start, because they use killAtJob_ without a lock. Text that is no
  // number gives 0, which turns the crash point off.
  if (const char* kill = std::getenv("CUBEHOST_KILL_AT_JOB")) killAtJob_ = std::strtoull(kill, nullptr, 10);
  // With no thread at all, RunEvaluations would wait for ever.
  if (threadCount == 0) threadCount = 1;
  threads_.reserve(threadCount);
  for (uint32_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { Work(); });
}

ProcessingUnits::~ProcessingUnits() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a thread between testing its condition and falling asleep can't miss
    // the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // Nobody waits any more (a waiter holds a reference), so the queue is empty.
}

HRESULT ProcessingUnits::RunEvaluations(LONG count, CLYREvaluation* const* jobs, LONG reserved) {
  if (HostCallOutcome call = calls_->Enter<ICLYREvaluationUnitService, 3>(HostArgs(count, jobs, reserved));
      call.Fails()) {
    return call.code;
  }
  if (count < 0 || (count > 0 && jobs == nullptr)) return E_INVALIDARG;
  // The whole array is checked before anything is queued: if the third of three jobs is null, the
  // first two don't run either.
  for (LONG i = 0; i < count; ++i) {
    if (jobs[i] == nullptr) return E_INVALIDARG;
  }
  if (count == 0) return S_OK;

  if (currentPool == this) {
    for (LONG i = 0; i < count; ++i) {
      jobs[i]->AddRef();
      // RunTask leaves the batch alone, since the countdown is done in Work, so an empty one
      // serves here. Jobs run in place one after another, even while starts are paused.
      Batch none;
      RunTask(Task{jobs[i], &none});
    }
    return S_OK;
  }

  // Tasks point to this local, so the function must not return before `remaining` is 0.
  Batch batch;
  batch.remaining = static_cast<size_t>(count);
  {
    std::lock_guard lock(mutex_);
    for (LONG i = 0; i < count; ++i) {
      jobs[i]->AddRef();
      queue_.push_back(Task{jobs[i], &batch});
    }
  }
  wake_.notify_all();
  // Wakes WaitUntilQueued, which watches the length of the queue.
  changed_.notify_all();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&batch] { return batch.remaining == 0; });
  // S_OK only says that the batch is done; each executed job carries its own result through
  // put_ResultCode.
  return S_OK;
}

void ProcessingUnits::Work() {
  currentPool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (!paused_ && !queue_.empty()); });
    // Stopping overrides a pause: tasks still queued are run, and a thread leaves only when the
    // queue is empty.
    if (stopping_ && queue_.empty()) return;
    Task task = queue_.front();
    queue_.pop_front();
    lock.unlock();
    RunTask(task);
    lock.lock();
    // Counted down under the lock, because the waiter may destroy the batch as soon as it sees 0.
    // A batch of three goes 2, 1, 0, and only the last step notifies.
    if (--task.batch->remaining == 0) changed_.notify_all();
  }
}

void ProcessingUnits::RunTask(const Task& task) {
  // Asked once, before the start; a job cancelled later still counts as executed. A skipped job
  // gets no result code.
  const bool run = !task.job->IsCancelled();
  // A crash at a chosen point of a bulk load, as kill -9 would end the node.
  if (run && killAtJob_ != 0 && started_.fetch_add(1) + 1 == killAtJob_) ::raise(SIGKILL);
  if (run) {
    HRESULT result;
    try {
      result = task.job->Execute();
    } catch (...) {
      // A job must not throw; the pool survives one that does.
      result = E_UNEXPECTED;
    }
    task.job->put_ResultCode(result);
  }
  // Released before the lock is taken, so a job's destruction doesn't run under mutex_.
  task.job->Release();
  std::lock_guard lock(mutex_);
  // Counted before Work lowers the batch, so the totals include a batch's jobs by the time
  // RunEvaluations returns.
  ++(run ? executed_ : skipped_);
}

HRESULT ProcessingUnits::ReleaseEvaluationUnit(LONG unitId, LONG kind, LONG value) {
  HostCallOutcome call = calls_->Enter<ICLYREvaluationUnitService, 4>(HostArgs(unitId, kind, value));
  return call.code;
}

HRESULT ProcessingUnits::ReserveUnits(LONG* firstUnit, LONG* secondUnit) {
  if (HostCallOutcome call = calls_->Enter<ICLYREvaluationUnitService, kUnpositionedBase + 0>(); call.Fails()) {
    return call.code;
  }
  if (firstUnit == nullptr || secondUnit == nullptr) return E_POINTER;
  // Numbers are handed out in pairs, 1 and 2, then 3 and 4. Giving units back doesn't lower
  // nextUnit_, so they are not handed out again.
  std::lock_guard lock(mutex_);
  *firstUnit = nextUnit_++;
  *secondUnit = nextUnit_++;
  reservedUnits_.insert({*firstUnit, *secondUnit});
  return S_OK;
}

HRESULT ProcessingUnits::GiveBackUnits(LONG firstUnit, LONG secondUnit) {
  if (HostCallOutcome call =
          calls_->Enter<ICLYREvaluationUnitService, kUnpositionedBase + 1>(HostArgs(firstUnit, secondUnit));
      call.Fails()) {
    return call.code;
  }
  std::lock_guard lock(mutex_);
  // Both are tested before either is erased: with 1 and 2 reserved, giving back 1 and 5 fails and
  // 1 stays reserved.
  if (!reservedUnits_.contains(firstUnit) || !reservedUnits_.contains(secondUnit)) return E_INVALIDARG;
  reservedUnits_.erase(firstUnit);
  reservedUnits_.erase(secondUnit);
  return S_OK;
}

void ProcessingUnits::PauseStarts() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void ProcessingUnits::ResumeStarts() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  wake_.notify_all();
}

bool ProcessingUnits::WaitUntilQueued(size_t count, uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  // Tasks already taken up no longer count, so unless starts are paused the threads may shrink the
  // queue before this sees `count`.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return queue_.size() >= count; });
}

size_t ProcessingUnits::QueuedJobs() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

uint64_t ProcessingUnits::ExecutedJobs() const {
  std::lock_guard lock(mutex_);
  return executed_;
}

uint64_t ProcessingUnits::SkippedJobs() const {
  std::lock_guard lock(mutex_);
  return skipped_;
}

std::set<LONG> ProcessingUnits::ReservedUnits() const {
  std::lock_guard lock(mutex_);
  return reservedUnits_;
}

}  // namespace CubeHost
