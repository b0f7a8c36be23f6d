// The writer side of the index crash test: a forked child adds cubes to a
// manager's pool and look-up tables round after round, backs them up after
// each round, and tells its parent over a pipe when a round's backup has
// completed. It counts the file writes of the process through the Win32
// stand-in's transfer observer and, at a chosen write, says so and waits
// there for the parent's SIGKILL: the kill points are deterministic.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "CubeServer/manager/tables/cube_lookup_item.h"
#include "platform/win32/io_observer.h"
#include "tests/support/index_backup_fixture.h"

namespace IndexBackupCrashTest {

inline constexpr uint32_t kCubesPerRound = 2;

// What the child tells its parent, one message per write(2) (atomic on a pipe).
struct Report {
  uint32_t completedRounds = 0;  // rounds whose backup returned S_OK
  uint32_t writes = 0;           // file writes of the process so far
  uint32_t stopped = 0;          // 1: waiting at the kill point
};

// The cubes of the rounds, numbered from 1; their ids spread over the buckets.
inline GUID CrashCubeId(uint32_t n) { return GUID{0xC0BE0000u + n, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, 2}}; }
inline GUID DefinitionOf(uint32_t n) { return manager_tables_test::KeyInBucket(n % 8, n); }

// A look-up item for definition n whose one entry names cube n.
inline ZrBase::SmartPtrI<CubeLKUPItem> LookupItemFor(uint32_t n) {
  ZrBase::SmartPtrI<CubeLKUPItem> item = MakeCounted<CubeLKUPItem>(DefinitionOf(n));
  ZrBase::SmartPtrI<CubeLKUPL1Item> level1 = MakeCounted<CubeLKUPL1Item>();
  CubeLKUPL1Key key;
  const int32_t ids[] = {1033};
  key.SetIds(1, ids);
  key.SetUser(manager_tables_test::User(n));
  level1->Entries().emplace(std::move(key), CrashCubeId(n));
  item->Entries().emplace(CLYRReportCacheL2MapKey(), level1);
  return item;
}

// Child exit codes other than 0 (all rounds done).
inline constexpr int kChildPipeFailed = 2;
inline constexpr int kChildBackupFailed = 3;
inline constexpr int kChildInsertFailed = 4;

inline void SendReport(int pipe, const Report& report) {
  if (::write(pipe, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) ::_exit(kChildPipeFailed);
}

// Counts the process's file writes; before write `killAt` (from 1; 0 never)
// reports and waits for the kill.
class KillPoint : public ZrWin32::IoObserver {
 public:
  KillPoint(uint32_t killAt, int pipe, uint32_t completedRounds)
      : killAt_(killAt), pipe_(pipe), completedRounds_(completedRounds) {}

  ZrWin32::IoOutcome OnTransfer(ZrWin32::IoCall call, uint64_t /*requested*/) override {
    if (call != ZrWin32::IoCall::Write) return {};
    ++writes_;
    if (writes_ == killAt_) {
      SendReport(pipe_, Report{completedRounds_, writes_, 1});
      for (;;) ::pause();
    }
    return {};
  }

  void CompleteRound(uint32_t round) {
    completedRounds_ = round;
    SendReport(pipe_, Report{completedRounds_, writes_, 0});
  }

 private:
  const uint32_t killAt_;
  const int pipe_;
  uint32_t completedRounds_;
  uint32_t writes_ = 0;
};

// The child's body: a start as Init makes it (restoring what the folder
// holds: the index of rounds 1 .. firstRound - 1, or none, and the cubes whose
// files a killed run left), then rounds firstRound .. lastRound of
// kCubesPerRound new cubes each, every round ended by BackupCache. A cube's
// files are written (fileCube) before it enters the tables, as a publish
// writes them before it returns; a cube the start found already is not added
// again. Never returns; leaves through _exit so that nothing of the
// parent's state is torn down twice.
[[noreturn]] inline void PublishAndBackUp(IndexBackupTest::BackupManager& manager, uint32_t firstRound,
                                          uint32_t lastRound, uint32_t killAt, int pipe,
                                          const std::function<void(uint32_t)>& fileCube) {
  KillPoint killPoint(killAt, pipe, firstRound - 1);
  ZrWin32::ScopedIoObserver installed(killPoint);
  manager.RestoreCache(false);
  for (uint32_t round = firstRound; round <= lastRound; ++round) {
    for (uint32_t n = (round - 1) * kCubesPerRound + 1; n <= round * kCubesPerRound; ++n) {
      fileCube(n);
      const ZrBase::SmartPtrI<CubeInfo> found = ZrBase::AttachPtr(manager.poolTable_->Find(CrashCubeId(n)));
      if (!found && !manager.poolTable_->Insert(manager_tables_test::MakeEntry(CrashCubeId(n)).Get(), CrashCubeId(n))) {
        ::_exit(kChildInsertFailed);
      }
      const ZrBase::SmartPtrI<CubeLKUPItem> item = ZrBase::AttachPtr(manager.lookupTable_->Find(DefinitionOf(n)));
      if (!item && !manager.lookupTable_->Insert(LookupItemFor(n).Get(), DefinitionOf(n))) {
        ::_exit(kChildInsertFailed);
      }
    }
    if (manager.BackupCache(false) != S_OK) ::_exit(kChildBackupFailed);
    killPoint.CompleteRound(round);
  }
  ::_exit(0);
}

}  // namespace IndexBackupCrashTest
