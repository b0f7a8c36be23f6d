// Where a scope guard's failed call is reported.
#include <cstdio>
#include <exception>

#include "CubeServer/include/scope_guard.h"

void LogGuardedCallFailure(const char* guard, std::exception_ptr failure) noexcept {
  try {
    // Rethrowing is how the type behind the pointer is found; a null pointer skips it, so nothing
    // is printed and the call simply returns.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: call failed: %s\n", guard, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: call failed with an unknown exception\n", guard);
  }
}
