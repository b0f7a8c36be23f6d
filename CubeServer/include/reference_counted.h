// ZrBase::ReferenceCounted: the intrusive reference count shared by the
// manager's tables, table items, keys and thread bodies.
//
// The count starts at 0; the creator takes the first reference with AddRef and
// every holder that keeps a pointer keeps one reference. Release deletes the
// object through its virtual destructor when the count reaches 0. The count is
// atomic, so an object may be shared between threads. Classes that inherit the
// base virtually (thread bodies) share one counter.
#pragma once

#include <atomic>

#include "platform/com/types.h"

namespace ZrBase {

class ReferenceCounted {
 public:
  ReferenceCounted() = default;
  ReferenceCounted(const ReferenceCounted&) = delete;
  ReferenceCounted& operator=(const ReferenceCounted&) = delete;

  // Returns the new count.
  virtual LONG AddRef() const noexcept { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Returns the new count; the object is gone when it is 0.
  virtual LONG Release() const noexcept {
    const LONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ReferenceCounted() = default;

 private:
  mutable std::atomic<LONG> references_{0};
};

}  // namespace ZrBase
