/*
 * Keeps a reader count and a writer flag under a mutex that is held only while they are tested or
 * changed, not for the length of a hold. Both sides ask the order checker before they wait and
 * record the hold once it is granted. The record is dropped before the lock is given back.
 */
#include "platform/synch/rw_lock.h"

#include <utility>

namespace ZrSynch {

RWLock::RWLock(LockClass lockClass) : lockClass_(lockClass) {}

void RWLock::LockRead() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !writer_; });
  ++readers_;
}

void RWLock::UnlockRead() {
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    last = --readers_ == 0;
  }
  // Only a writer waits for the count, and only for zero, so earlier readers leaving need wake
  // nobody.
  if (last) changed_.notify_all();
}

void RWLock::LockWrite() {
  LockOrder::BeforeAcquire(this, lockClass_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !writer_ && readers_ == 0; });
    writer_ = true;
  }
  LockOrder::Acquired(this, lockClass_);
}

void RWLock::UnlockWrite() {
  LockOrder::Released(this);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    writer_ = false;
  }
  // Readers and writers wait on the same variable, so all wake and each tests its own condition
  // again.
  changed_.notify_all();
}

RWLock::ReadSmartLock::ReadSmartLock(RWLock& lock) : lock_(&lock) {
  LockOrder::BeforeAcquire(lock_, lock_->lockClass_);
  lock_->LockRead();
  hold_ = LockOrder::AcquiredShared(lock_, lock_->lockClass_);
}

// The source keeps a null lock_, so its destructor gives nothing back.
RWLock::ReadSmartLock::ReadSmartLock(ReadSmartLock&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), hold_(std::move(other.hold_)) {}

RWLock::ReadSmartLock& RWLock::ReadSmartLock::operator=(ReadSmartLock&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::exchange(other.lock_, nullptr);
    hold_ = std::move(other.hold_);
  }
  return *this;
}

void RWLock::ReadSmartLock::Release() {
  if (lock_ == nullptr) return;
  LockOrder::ReleasedShared(lock_, hold_);
  lock_->UnlockRead();
  lock_ = nullptr;
}

std::unique_ptr<RWLock> CreateRWLock(LockClass lockClass) { return std::make_unique<RWLock>(lockClass); }

}  // namespace ZrSynch
