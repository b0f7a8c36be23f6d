// ScopeGuard: undoes (or finishes) a step at scope exit unless dismissed.
//
//   ScopeGuard undo([&] { table->Remove(key); });
//   ... steps that may fail or throw ...
//   undo.Dismiss();                 // the step stands
//
//   auto busy = MakeObjGuard(manager, &CLYRCubeManager::hClearIndexCheckBusy);
//
// The guarded call runs in the destructor, also while an exception unwinds,
// so the destructor never lets an exception out: one thrown by the call is
// caught and logged (a throw during unwinding would end the process).
#pragma once

#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

// Logs an exception that a guarded call threw; never throws.
void LogGuardedCallFailure(const char* guard, std::exception_ptr failure) noexcept;

template <class Fn>
class ScopeGuard {
 public:
  explicit ScopeGuard(Fn call) noexcept(std::is_nothrow_move_constructible_v<Fn>) : call_(std::move(call)) {}
  ScopeGuard(ScopeGuard&& other) noexcept(std::is_nothrow_move_constructible_v<Fn>)
      : call_(std::move(other.call_)), dismissed_(std::exchange(other.dismissed_, true)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ScopeGuard& operator=(ScopeGuard&&) = delete;

  ~ScopeGuard() noexcept {
    if (dismissed_) return;
    try {
      call_();
    } catch (...) {
      LogGuardedCallFailure("scope guard", std::current_exception());
    }
  }

  void Dismiss() noexcept { dismissed_ = true; }
  bool IsDismissed() const noexcept { return dismissed_; }

 private:
  Fn call_;
  bool dismissed_ = false;
};

template <class Fn>
ScopeGuard<Fn> MakeScopeGuard(Fn call) {
  return ScopeGuard<Fn>(std::move(call));
}

// A guard that calls target->*member(saved arguments...) at scope exit.
template <class Target, class Member, class... Args>
auto MakeObjGuard(Target* target, Member member, Args... arguments) {
  return MakeScopeGuard([target, member, saved = std::make_tuple(std::move(arguments)...)]() mutable {
    std::apply([&](auto&... unpacked) { (target->*member)(unpacked...); }, saved);
  });
}
