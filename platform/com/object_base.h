// Bases of COM classes: the reference count and the object lock.
//
// A class derives from its interfaces and from CComObjectRootEx, which gives
// the reference count and a re-entrant object lock created with the class's
// lock-order category (or CComObjectRootEx_NoLock for classes without one),
// and declares its interface map:
//
//   class CLYRThing : public ICLYRThing, public ISupportErrorInfo, public CComObjectRootEx {
//    public:
//     using InterfaceMap = ZrCOM::InterfaceMap<ICLYRThing, ISupportErrorInfo>;
//     CLYRThing() : CComObjectRootEx(ZrSynch::LockCategory::kComponent) {}
//     HRESULT FinalConstruct();   // optional: runs after construction, may fail
//     void FinalRelease();        // optional: runs before destruction
//     HRESULT DoIt() override {
//       ZrCOM::ObjectLockGuard guard(*this);
//       ...
//     }
//   };
//
// The class is abstract: IUnknown's three operations come from the wrapper
// that creates it (CComObject<CLYRThing>, see com_object.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/types.h"
#include "platform/synch/critical_section.h"
#include "platform/synch/lock_category.h"

class CComObjectRootBase {
 public:
  ULONG InternalAddRef() noexcept { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG InternalRelease() noexcept { return refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  // Hooks a class may hide with its own: FinalConstruct runs once after the
  // constructor (a failure destroys the object), FinalRelease once before the
  // destructor.
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

 protected:
  CComObjectRootBase() = default;
  ~CComObjectRootBase() = default;
  CComObjectRootBase(const CComObjectRootBase&) = delete;
  CComObjectRootBase& operator=(const CComObjectRootBase&) = delete;

  // Called when the count reached 0, just before the object is deleted, so that
  // an AddRef/Release pair during destruction cannot delete it a second time.
  void GuardDestruction() noexcept { refCount_.store(kDestructionGuard, std::memory_order_relaxed); }

 private:
  static constexpr ULONG kDestructionGuard = 0x40000000u;
  std::atomic<ULONG> refCount_{0};
};

// The object lock: a re-entrant critical section with a lock-order category.
class CComObjectRootEx : public CComObjectRootBase {
 public:
  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }
  ZrSynch::CriticalSection& GetObjectLock() noexcept { return lock_; }

 protected:
  explicit CComObjectRootEx(ZrSynch::LockClass lockClass) : lock_(lockClass) {}
  ~CComObjectRootEx() = default;

 private:
  ZrSynch::CriticalSection lock_;
};

// For classes that have no object lock; Lock and Unlock do nothing.
class CComObjectRootEx_NoLock : public CComObjectRootBase {
 public:
  void Lock() noexcept {}
  void Unlock() noexcept {}

 protected:
  CComObjectRootEx_NoLock() = default;
  ~CComObjectRootEx_NoLock() = default;
};

namespace ZrCOM {

// Holds an object's lock for its scope; Release ends the hold early.
template <class Root>
class ObjectLockGuard {
 public:
  explicit ObjectLockGuard(Root& object) : object_(&object) { object_->Lock(); }
  ~ObjectLockGuard() { Release(); }
  ObjectLockGuard(const ObjectLockGuard&) = delete;
  ObjectLockGuard& operator=(const ObjectLockGuard&) = delete;

  void Release() {
    if (object_ != nullptr) {
      object_->Unlock();
      object_ = nullptr;
    }
  }

 private:
  Root* object_;
};

}  // namespace ZrCOM
