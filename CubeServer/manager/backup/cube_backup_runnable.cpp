#include "CubeServer/manager/backup/cube_backup_runnable.h"

#include <algorithm>
#include <exception>

#include "CubeServer/component/module_globals.h"
#include "platform/base/message.h"
#include "platform/runtime/runtime.h"

namespace {

constexpr uint32_t kThreadExceptionCaught = 0x0004389Bu;
constexpr int64_t kMillisecondsPerMinute = 60000;
constexpr int64_t kMillisecondsPerSecond = 1000;
// The longest wait that is not "for ever".
constexpr int64_t kLongestWaitMs = int64_t{ZrRuntime::kInfinite} - 1;

ModuleGlobals* Globals() { return ModuleGlobalsHolder::Get(); }

// An index check's message is logged and the loop goes on.
void CheckIndexes(CubeBackupRunnable::Host& host) {
  try {
    host.IndexCheck();
  } catch (const ZrBase::Message& message) {
    if (ModuleGlobals* globals = Globals()) {
      globals->CubeServerError().LogMessage(kThreadExceptionCaught, "KPLTHREAD_EXCEPTION_CAUGHT", message);
    }
  }
}

// Sleeps until `delaySeconds` after `lastBackup`, in slices of at most
// `stepMs`, while the manager stays initialised; the index check runs after
// each `frequencyMinutes` slept.
void WaitOutDelay(CubeBackupRunnable::Host& host, int32_t stepMs, int32_t frequencyMinutes) {
  int32_t delaySeconds = 0;
  ZrDataType::DateTime lastBackup;
  host.ReadBackupDelay(delaySeconds, lastBackup);
  if (delaySeconds <= 0) return;
  const int64_t step = std::max<int64_t>(stepMs, 1);
  const int64_t period = int64_t{frequencyMinutes} * kMillisecondsPerMinute;
  int64_t remaining = CubeBackupRunnable::WaitUntil(lastBackup, int64_t{delaySeconds} * kMillisecondsPerSecond);
  int64_t slept = 0;
  while (remaining > 0 && host.IsInitialised()) {
    const int64_t slice = std::min(remaining, step);
    ZrRuntime::Current().Sleep(static_cast<uint32_t>(slice));
    remaining -= slice;
    slept += slice;
    if (period > 0 && slept >= period) {
      CheckIndexes(host);
      slept = 0;
    }
  }
}

}  // namespace

uint32_t CubeBackupRunnable::WaitUntil(const ZrDataType::DateTime& from, int64_t spanMs) {
  const int64_t left = (from - ZrDataType::DateTime::NowUTC()).GetTotalMilliseconds() + spanMs;
  return static_cast<uint32_t>(std::clamp<int64_t>(left, 0, kLongestWaitMs));
}

void CubeBackupRunnable::Run(Host& host, int32_t stepMs) {
  try {
    while (host.IsInitialised()) {
      int32_t frequencyMinutes = 0;
      ZrDataType::DateTime lastCheck;
      host.ReadIndexCheck(frequencyMinutes, lastCheck);
      const uint32_t wait = WaitUntil(lastCheck, int64_t{frequencyMinutes} * kMillisecondsPerMinute);
      if (!host.WaitForRequest(wait)) {
        CheckIndexes(host);
        continue;
      }
      WaitOutDelay(host, stepMs, frequencyMinutes);
      host.EndRequests();
      if (!host.IsInitialised()) break;
      host.Backup();
      host.CleanUpDeletions();
    }
  } catch (...) {
    // Whatever escapes a backup, a clean-up or the manager's reads ends the
    // thread; the next backup request starts another.
    if (ModuleGlobals* globals = Globals()) globals->CubeServerInfo().Log("Unknown exception caught in cache backup thread.");
    try {
      host.MarkThreadEnded();
    } catch (...) {
    }
  }
  if (ModuleGlobals* globals = Globals()) globals->CubeServerInfo().Log("Cube backup thread exits.");
}
