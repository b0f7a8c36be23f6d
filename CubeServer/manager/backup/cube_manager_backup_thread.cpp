// CLYRCubeManager::hRunBackupThread: the backup thread's body, the loop of
// CubeBackupRunnable over this manager.
#include "CubeServer/manager/backup/cube_backup_runnable.h"
#include "CubeServer/manager/cube_manager.h"

// The manager as the loop sees it. Every read of the manager's fields takes
// the manager lock; the backup, the index check and the clean-up take the
// locks they need themselves.
class CubeManagerBackupHost final : public CubeBackupRunnable::Host {
 public:
  // Binds references, not copies, so each read sees the manager's current value and a cleared
  // initialised flag ends the loop.
  CubeManagerBackupHost(CLYRCubeManager& manager, bool& initialised, int32_t& delaySeconds,
                        ZrDataType::DateTime& lastBackup, int32_t& frequencyMinutes,
                        ZrDataType::DateTime& lastIndexCheck, ZrSynch::Event& event, ZrSynch::AtomicLong& requests,
                        bool& threadAlive)
      : manager_(manager),
        initialised_(initialised),
        delaySeconds_(delaySeconds),
        lastBackup_(lastBackup),
        frequencyMinutes_(frequencyMinutes),
        lastIndexCheck_(lastIndexCheck),
        event_(event),
        requests_(requests),
        threadAlive_(threadAlive) {}

  bool IsInitialised() override {
    ZrCOM::ObjectLockGuard hold(manager_);
    return initialised_;
  }
  void ReadIndexCheck(int32_t& frequencyMinutes, ZrDataType::DateTime& lastCheck) override {
    ZrCOM::ObjectLockGuard hold(manager_);
    frequencyMinutes = frequencyMinutes_;
    lastCheck = lastIndexCheck_;
  }
  // The pair is read under one lock, so delay and start time belong together. With a delay of 60 s
  // and a backup begun 20 s ago, the loop waits 40 s.
  void ReadBackupDelay(int32_t& delaySeconds, ZrDataType::DateTime& lastBackup) override {
    ZrCOM::ObjectLockGuard hold(manager_);
    delaySeconds = delaySeconds_;
    lastBackup = lastBackup_;
  }
  // Waits without the manager lock, because RequestBackup sets the event while holding it.
  bool WaitForRequest(uint32_t timeoutMs) override { return event_.Wait(timeoutMs); }
  void EndRequests() override {
    // Reset comes before the zeroing. In the other order, a request in between would raise the
    // count to 1 and have its event wiped; later requests would count from 2 and never set it.
    event_.Reset();
    requests_.Exchange(0);
  }
  void IndexCheck() override { manager_.CubeIndexCheck(); }
  void Backup() override { manager_.BackupCache(false); }
  void CleanUpDeletions() override { manager_.CleanUpDeletedCubes(true); }
  // Clears the flag under the lock RequestBackup tests it with, so the next request spawns a new
  // thread.
  void MarkThreadEnded() override {
    ZrCOM::ObjectLockGuard hold(manager_);
    threadAlive_ = false;
  }

 private:
  CLYRCubeManager& manager_;
  bool& initialised_;
  int32_t& delaySeconds_;
  ZrDataType::DateTime& lastBackup_;
  int32_t& frequencyMinutes_;
  ZrDataType::DateTime& lastIndexCheck_;
  ZrSynch::Event& event_;
  ZrSynch::AtomicLong& requests_;
  bool& threadAlive_;
};

// stepMs caps each sleep of the backup delay, and so how late a shut-down is noticed there; values
// below 1 count as 1.
void CLYRCubeManager::hRunBackupThread(LONG stepMs) {
  CubeManagerBackupHost host(*this, initialised_, backupDelaySeconds_, lastBackup_, indexCheckMinutes_,
                             lastIndexCheck_, *backupEvent_, backupRequests_, backupThreadAlive_);
  CubeBackupRunnable::Run(host, stepMs);
}
