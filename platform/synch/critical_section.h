// ZrSynch::CriticalSection: a re-entrant lock that carries its lock-order
// category. Take it through a SmartLock scope object:
//
//   std::unique_ptr<ZrSynch::CriticalSection> lock =
//       ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kPersist);
//   {
//     ZrSynch::CriticalSection::SmartLock guard(*lock);
//     ...                       // guard.Release() ends the hold early
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/synch/lock_category.h"
#include "platform/synch/scoped_lock.h"

namespace ZrSynch {

class CriticalSection {
 public:
  explicit CriticalSection(LockClass lockClass);
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock();
  bool TryLock();
  void Unlock();

  int32_t GetCategory() const { return lockClass_.category; }
  LockClass GetLockClass() const { return lockClass_; }

  // Holds the lock for its scope.
  using SmartLock = ScopedLock<CriticalSection, &CriticalSection::Lock, &CriticalSection::Unlock>;

 private:
  std::recursive_mutex mutex_;
  const LockClass lockClass_;
};

std::unique_ptr<CriticalSection> CreateCriticalSection(LockClass lockClass);

}  // namespace ZrSynch
