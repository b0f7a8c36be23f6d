// ZrSynch::Mutex: a plain (not re-entrant) mutex that carries its lock-order
// category, so that the order checker sees the short look-ups guarded by it
// like every other lock. It is Lockable: take it through std::lock_guard or
// std::unique_lock, and wait on it with std::condition_variable_any.
//
//   ZrSynch::Mutex mutex{ZrSynch::LockCategory::kLeaf};
//   std::lock_guard<ZrSynch::Mutex> hold(mutex);
#pragma once

#include <mutex>

#include "platform/synch/lock_category.h"
#include "platform/synch/lock_order.h"

namespace ZrSynch {

class Mutex {
 public:
  explicit Mutex(LockClass lockClass) : lockClass_(lockClass) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() {
    LockOrder::BeforeAcquire(this, lockClass_);
    mutex_.lock();
    LockOrder::Acquired(this, lockClass_);
  }
  bool try_lock() {
    LockOrder::BeforeAcquire(this, lockClass_);
    if (!mutex_.try_lock()) return false;
    LockOrder::Acquired(this, lockClass_);
    return true;
  }
  void unlock() {
    LockOrder::Released(this);
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  const LockClass lockClass_;
};

}  // namespace ZrSynch
