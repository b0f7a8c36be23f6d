// The host's processing units: a small pool of threads that runs batches of
// CLYREvaluation jobs. RunEvaluations queues a batch and waits until each of
// its jobs has run or was skipped because it had been cancelled before a
// thread took it up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CubeServer/include/host/evaluation_unit_service.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

class ProcessingUnits : public HostObject<ICLYREvaluationUnitService> {
 public:
  ProcessingUnits(std::shared_ptr<HostCallSwitch> calls, uint32_t threadCount = 4);

  HRESULT RunEvaluations(LONG count, CLYREvaluation* const* jobs, LONG reserved) override;
  HRESULT ReleaseEvaluationUnit(LONG unitId, LONG kind, LONG value) override;
  HRESULT ReserveUnits(LONG* firstUnit, LONG* secondUnit) override;
  HRESULT GiveBackUnits(LONG firstUnit, LONG secondUnit) override;

  // For tests: while paused no thread starts a new job (running ones finish),
  // so a queued job can be cancelled before it starts.
  void PauseStarts();
  void ResumeStarts();
  // Waits until at least `count` jobs are queued and not started; false when
  // that does not happen within the bound.
  bool WaitUntilQueued(size_t count, uint32_t timeoutMs);
  size_t QueuedJobs() const;
  uint64_t ExecutedJobs() const;
  uint64_t SkippedJobs() const;
  std::set<LONG> ReservedUnits() const;

 protected:
  ~ProcessingUnits() override;

 private:
  struct Batch {
    size_t remaining = 0;
  };
  struct Task {
    CLYREvaluation* job;  // one reference held while queued
    Batch* batch;
  };

  void Work();
  // Runs one job unless it was cancelled; gives back the task's reference.
  void RunTask(const Task& task);

  std::shared_ptr<HostCallSwitch> calls_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // threads: a task is queued, starts resumed or stopping
  std::condition_variable changed_;  // waiters: a batch finished or the queue grew
  std::deque<Task> queue_;
  bool paused_ = false;
  bool stopping_ = false;
  uint64_t executed_ = 0;
  uint64_t skipped_ = 0;
  std::atomic<uint64_t> started_{0};
  // A test's crash point, from CUBEHOST_KILL_AT_JOB: the process is killed
  // (SIGKILL) as that job, counted from 1, starts. 0: never.
  uint64_t killAtJob_ = 0;
  LONG nextUnit_ = 1;
  std::set<LONG> reservedUnits_;
  std::vector<std::thread> threads_;
};

}  // namespace CubeHost
