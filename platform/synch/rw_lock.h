// ZrSynch::RWLock: a reader-writer lock whose read holds belong to an object
// rather than to a thread. A ReadSmartLock may be moved to another owner and
// released on any thread (an open object stream keeps one until it is closed,
// wherever that happens). New readers are admitted while a writer waits, so a
// thread that holds one read lock can take a second without deadlocking
// against the waiting writer; callers that must keep writers from starving
// turn new readers away themselves.
//
//   std::unique_ptr<ZrSynch::RWLock> gate =
//       ZrSynch::CreateRWLock(ZrSynch::LockCategory::kObjectStoreGate);
//   ZrSynch::RWLock::ReadSmartLock reading(*gate);    // shared
//   ZrSynch::RWLock::WriteSmartLock writing(*gate);   // exclusive, same thread
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/synch/lock_category.h"
#include "platform/synch/lock_order.h"
#include "platform/synch/scoped_lock.h"

namespace ZrSynch {

class RWLock {
 public:
  explicit RWLock(LockClass lockClass);
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  // Exclusive side; locked and unlocked by the same thread, not re-entrant.
  void LockWrite();
  void UnlockWrite();

  int32_t GetCategory() const { return lockClass_.category; }

  // A shared hold, taken at construction (waiting while a writer holds the
  // lock) and given back by Release or the destructor, on any thread.
  class ReadSmartLock {
   public:
    explicit ReadSmartLock(RWLock& lock);
    ~ReadSmartLock() { Release(); }
    ReadSmartLock(ReadSmartLock&& other) noexcept;
    ReadSmartLock& operator=(ReadSmartLock&& other) noexcept;
    ReadSmartLock(const ReadSmartLock&) = delete;
    ReadSmartLock& operator=(const ReadSmartLock&) = delete;

    void Release();
    bool IsHeld() const { return lock_ != nullptr; }

   private:
    RWLock* lock_;
    LockOrder::SharedHold hold_;
  };

  using WriteSmartLock = ScopedLock<RWLock, &RWLock::LockWrite, &RWLock::UnlockWrite>;

 private:
  void LockRead();
  void UnlockRead();

  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t readers_ = 0;
  bool writer_ = false;
  const LockClass lockClass_;
};

std::unique_ptr<RWLock> CreateRWLock(LockClass lockClass);

}  // namespace ZrSynch
