// A main job killed with SIGKILL at a chosen file write, anywhere from its
// first publish to the end of its shut-down: the start after the kill serves
// every view of every cube whose publish had returned success, and so does
// the start after that one.
//
// The job runs in a child process that records each cube report as soon as
// its publish returned (the record is the host's, written outside the
// module); the module's file writes are counted through the Win32 stand-in's
// transfer observer, and at the chosen write the child tells the parent and
// waits there for the kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>

#include "host/main_job_catalog.h"
#include "platform/win32/io_observer.h"
#include "tests/support/component_temp_folder.h"
#include "tests/support/integration_project.h"

namespace {

namespace fs = std::filesystem;

constexpr CubeHost::JobSize kJob{.cubes = 3, .rows = 500, .progressEvery = 1};
constexpr uint32_t kTrials = 10;
constexpr int kChildFailed = 90;

// Counts the process's file writes; at write `killAt` (from 1; 0 never) it
// writes the count to the pipe and waits for the kill. Any thread may write.
class KillAtWrite : public ZrWin32::IoObserver {
 public:
  KillAtWrite(uint32_t killAt, int pipe) : killAt_(killAt), pipe_(pipe) {}
  ZrWin32::IoOutcome OnTransfer(ZrWin32::IoCall call, uint64_t /*requested*/) override {
    if (call != ZrWin32::IoCall::Write) return {};
    const uint32_t write = ++writes_;
    if (write == killAt_) {
      if (::write(pipe_, &write, sizeof write) != static_cast<ssize_t>(sizeof write)) ::_exit(kChildFailed);
      for (;;) ::pause();
    }
    return {};
  }
  uint32_t Writes() const { return writes_.load(); }

 private:
  const uint32_t killAt_;
  const int pipe_;
  std::atomic<uint32_t> writes_{0};
};

// The child: publishes the job's cubes, recording after each publish the
// reports published so far, then shuts down. Exits 0 with the write count on
// the pipe when it was not killed.
[[noreturn]] void PublishUntilKilled(const fs::path& folder, uint32_t killAt, int pipe) {
  KillAtWrite observer(killAt, pipe);
  const std::string catalog = (folder / CubeHost::kCatalogFileName).string();
  {
    IntegrationTest::Project project(folder);
    if (!project.Start()) ::_exit(kChildFailed);
    ZrWin32::ScopedIoObserver installed(observer);
    const auto users = CubeHost::MainJobUsers();
    std::vector<CubeHost::CubeReport> reports;
    const CubeHost::JobLog record = [&](const std::string&) {
      std::vector<CubeHost::CubeReport> published;
      for (const CubeHost::CubeReport& report : reports) {
        if (report.Published()) published.push_back(report);
      }
      std::string error;
      if (!CubeHost::WriteCatalog(catalog, published, error)) ::_exit(kChildFailed);
    };
    if (!CubeHost::ExecuteCubeReports(project.Process(), project.Host(), kJob, users, reports, record)) {
      ::_exit(kChildFailed);
    }
    if (!project.Stop()) ::_exit(kChildFailed);
  }
  const uint32_t writes = observer.Writes();
  if (::write(pipe, &writes, sizeof writes) != static_cast<ssize_t>(sizeof writes)) ::_exit(kChildFailed);
  ::_exit(0);
}

struct Outcome {
  bool killed = false;
  uint32_t writes = 0;  // the kill point, or all writes of a whole run
  int exitCode = -1;
};

Outcome RunPublish(const fs::path& folder, uint32_t killAt) {
  Outcome outcome;
  fs::create_directories(folder);
  int channel[2];
  if (::pipe(channel) != 0) return outcome;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    ::close(channel[0]);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
    PublishUntilKilled(folder, killAt, channel[1]);
  }
  ::close(channel[1]);
  if (::read(channel[0], &outcome.writes, sizeof outcome.writes) == static_cast<ssize_t>(sizeof outcome.writes) &&
      killAt != 0) {
    ::kill(child, SIGKILL);
    outcome.killed = true;
  }
  ::close(channel[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

// A start over the folder that serves every view of the recorded reports
// once and shuts down: the number served, or 100 + a failure.
int ServeRecorded(const fs::path& folder) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::vector<CubeHost::CubeReport> reports;
    std::string error;
    if (!CubeHost::ReadCatalog((folder / CubeHost::kCatalogFileName).string(), reports, error)) _exit(101);
    IntegrationTest::Project project(folder);
    if (!project.Start([&](CubeHost::Host& host) { CubeHost::RegisterDefinitions(host, reports); })) _exit(102);
    const CubeHost::ViewsServed views = CubeHost::ServeViews(project.Process(), project.Host(),
                                                             CubeHost::MainJobUsers(), reports, 0,
                                                             [](const std::string&) {});
    if (!project.Stop()) _exit(103);
    _exit(static_cast<int>(views.served));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t RecordedCubes(const fs::path& folder) {
  std::vector<CubeHost::CubeReport> reports;
  std::string error;
  if (!CubeHost::ReadCatalog((folder / CubeHost::kCatalogFileName).string(), reports, error)) return 0;
  return reports.size();
}

TEST(PublishCrashTest, EveryCubeWhosePublishReturnedIsServedAfterAKillAnywhere) {
  ComponentTest::TempFolder scratch;
  const Outcome whole = RunPublish(scratch.Path() / "whole", 0);
  ASSERT_EQ(whole.exitCode, 0);
  ASSERT_GE(whole.writes, kTrials);
  ASSERT_EQ(RecordedCubes(scratch.Path() / "whole"), kJob.cubes);

  const size_t users = CubeHost::MainJobUsers().size();
  for (uint32_t trial = 0; trial < kTrials; ++trial) {
    const uint32_t killAt = 1 + trial * (whole.writes - 1) / (kTrials - 1);
    SCOPED_TRACE("killed at write " + std::to_string(killAt) + " of " + std::to_string(whole.writes));
    const fs::path folder = scratch.Path() / ("trial" + std::to_string(trial));
    const Outcome run = RunPublish(folder, killAt);
    ASSERT_TRUE(run.killed) << "exit " << run.exitCode;
    const size_t published = RecordedCubes(folder);
    if (published == 0) continue;  // nothing was promised
    EXPECT_EQ(ServeRecorded(folder), static_cast<int>(published * users)) << published << " cubes published";
    EXPECT_EQ(ServeRecorded(folder), static_cast<int>(published * users)) << "second start";
  }
}

}  // namespace
