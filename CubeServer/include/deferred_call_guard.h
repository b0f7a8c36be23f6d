// DeferredCallGuard: records a report instance, an operation and two integers
// and runs operation(instance, first, second) at scope exit unless dismissed.
// It is built right after the manager hands out a cube's report instance, to
// give back the use the cube instance counted on it (see ReportUseGuard).
// The destructor never lets an exception out; one thrown is caught and logged.
#pragma once

#include <cstdint>
#include <exception>

#include "CubeServer/include/scope_guard.h"

template <class Instance>
class DeferredCallGuard {
 public:
  using Operation = void (*)(Instance* instance, int32_t first, int32_t second);

  DeferredCallGuard(Instance* instance, Operation operation, int32_t first, int32_t second) noexcept
      : instance_(instance), operation_(operation), first_(first), second_(second) {}
  DeferredCallGuard(const DeferredCallGuard&) = delete;
  DeferredCallGuard& operator=(const DeferredCallGuard&) = delete;

  ~DeferredCallGuard() noexcept {
    if (dismissed_ || operation_ == nullptr) return;
    try {
      operation_(instance_, first_, second_);
    } catch (...) {
      LogGuardedCallFailure("deferred call guard", std::current_exception());
    }
  }

  void Dismiss() noexcept { dismissed_ = true; }

 private:
  bool dismissed_ = false;
  Instance* instance_;  // no reference taken: the caller holds one
  Operation operation_;
  int32_t first_;
  int32_t second_;
};
