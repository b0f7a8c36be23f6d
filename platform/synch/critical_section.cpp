/*
 * A recursive mutex whose acquisitions and releases are reported to LockOrder.
 */
#include "platform/synch/critical_section.h"

#include "platform/synch/lock_order.h"

namespace ZrSynch {

CriticalSection::CriticalSection(LockClass lockClass) : lockClass_(lockClass) {}

void CriticalSection::Lock() {
  // Checked before blocking, so a forbidden nesting shows up even when it would deadlock.
  LockOrder::BeforeAcquire(this, lockClass_);
  mutex_.lock();
  LockOrder::Acquired(this, lockClass_);
}

bool CriticalSection::TryLock() {
  LockOrder::BeforeAcquire(this, lockClass_);
  if (!mutex_.try_lock()) return false;
  LockOrder::Acquired(this, lockClass_);
  return true;
}

void CriticalSection::Unlock() {
  // The record goes while the mutex is still held.
  LockOrder::Released(this);
  mutex_.unlock();
}

std::unique_ptr<CriticalSection> CreateCriticalSection(LockClass lockClass) {
  return std::make_unique<CriticalSection>(lockClass);
}

}  // namespace ZrSynch
