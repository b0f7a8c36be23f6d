// ZrSynch::SmartPtr<T, Deleter>: shared owner of an object that is not
// reference counted. The owners share one heap counter that starts at 1;
// copying adds a share, and the last share to go frees the counter and then
// deletes the object. The counter is atomic, so shares may live on different
// threads; one SmartPtr value is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "CubeServer/include/strong_ptr.h"

namespace ZrSynch {

template <class T, class Deleter = ZrBase::DeleteC>
class SmartPtr {
 public:
  SmartPtr() noexcept = default;
  // Takes ownership. When the counter cannot be allocated the object is
  // deleted and the exception passed on.
  explicit SmartPtr(T* object) : object_(object) {
    if (object_ == nullptr) return;
    try {
      shares_ = new std::atomic<int64_t>(1);
    } catch (...) {
      Deleter{}(object_);
      throw;
    }
  }
  SmartPtr(const SmartPtr& other) noexcept : object_(other.object_), shares_(other.shares_) {
    if (shares_ != nullptr) shares_->fetch_add(1, std::memory_order_relaxed);
  }
  SmartPtr(SmartPtr&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), shares_(std::exchange(other.shares_, nullptr)) {}
  SmartPtr& operator=(SmartPtr other) noexcept {
    Swap(other);
    return *this;
  }
  ~SmartPtr() { Drop(); }

  void Reset() noexcept {
    SmartPtr empty;
    Swap(empty);
  }
  void Swap(SmartPtr& other) noexcept {
    std::swap(object_, other.object_);
    std::swap(shares_, other.shares_);
  }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Number of shares; 0 for an empty holder (diagnostics and tests).
  int64_t ShareCount() const noexcept { return shares_ ? shares_->load(std::memory_order_relaxed) : 0; }

 private:
  void Drop() noexcept {
    if (shares_ == nullptr) return;
    if (shares_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete shares_;
      Deleter{}(object_);
    }
    shares_ = nullptr;
    object_ = nullptr;
  }

  T* object_ = nullptr;
  std::atomic<int64_t>* shares_ = nullptr;
};

}  // namespace ZrSynch
