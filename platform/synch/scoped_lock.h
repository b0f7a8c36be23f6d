// ZrSynch::ScopedLock: holds a lock from construction to Release or the end
// of the scope. The lock types name their own instance (CriticalSection::
// SmartLock, RWLock::WriteSmartLock).
#pragma once

namespace ZrSynch {

template <class Lockable, void (Lockable::*Acquire)(), void (Lockable::*Give)()>
class ScopedLock {
 public:
  explicit ScopedLock(Lockable& lock) : lock_(&lock) { (lock_->*Acquire)(); }
  ~ScopedLock() { Release(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  // Ends the hold early; the destructor then does nothing.
  void Release() {
    if (lock_ != nullptr) {
      (lock_->*Give)();
      lock_ = nullptr;
    }
  }

 private:
  Lockable* lock_;
};

}  // namespace ZrSynch
