// Waiting in tests for what another thread does: a spin (yielding) on a
// condition with a generous bound of real time, never a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace TestSupport {

// True once `done` holds; false after 30 s of real time without it.
template <class Done>
bool WaitFor(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace TestSupport
