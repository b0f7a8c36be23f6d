// CubeBackupRunnable: the loop of the manager's backup thread.
//
// While the manager is initialised it waits on the backup event until the
// next index check is due. A time-out runs the index check. A set event (a
// backup request, or the shut-down) waits out the backup delay, counted from
// the start of the previous backup, in sleeps of at most one step, running
// the index check after every index-check period slept; it then resets the
// event and the request count and, while still initialised, backs up and
// cleans up the deferred deletions. Requests made before the reset are served
// by that one backup; a request after it sets the event again.
//
// The loop reaches the manager only through Host, so its schedule can be
// driven by tests, and it waits and sleeps through the runtime in force.
#pragma once

#include <cstdint>

#include "platform/datatype/date_time.h"

class CubeBackupRunnable {
 public:
  class Host {
   public:
    virtual ~Host() = default;
    // Each read under the manager lock.
    virtual bool IsInitialised() = 0;
    virtual void ReadIndexCheck(int32_t& frequencyMinutes, ZrDataType::DateTime& lastCheck) = 0;
    virtual void ReadBackupDelay(int32_t& delaySeconds, ZrDataType::DateTime& lastBackup) = 0;
    // True when the backup event was set within `timeoutMs`.
    virtual bool WaitForRequest(uint32_t timeoutMs) = 0;
    // Resets the event and zeroes the request count.
    virtual void EndRequests() = 0;
    virtual void IndexCheck() = 0;
    virtual void Backup() = 0;
    virtual void CleanUpDeletions() = 0;
    // The thread leaves after a failure: the next request starts a new one.
    virtual void MarkThreadEnded() = 0;
  };

  // Runs until the manager is no longer initialised or a step throws
  // something other than the index check's message; never throws.
  static void Run(Host& host, int32_t stepMs);

  // Milliseconds from now until `from` + `span` ms, 0 when past, at most the
  // longest finite wait.
  static uint32_t WaitUntil(const ZrDataType::DateTime& from, int64_t spanMs);
};
