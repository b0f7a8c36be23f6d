// A test seam in the transfer calls: an installed observer sees every
// ReadFile and WriteFile with its requested size and may fail the call or
// shorten it. Nothing is installed in production.
#pragma once

#include <cstdint>
#include <limits>

namespace ZrWin32 {

enum class IoCall { Read, Write };

struct IoOutcome {
  uint32_t error = 0;                                    // fail the call with this code when not 0
  uint64_t limit = std::numeric_limits<uint64_t>::max();  // else move at most this many bytes
};

class IoObserver {
 public:
  virtual ~IoObserver() = default;
  virtual IoOutcome OnTransfer(IoCall call, uint64_t requested) = 0;
};

// Installs `observer` for the lifetime of the object (one at a time).
class ScopedIoObserver {
 public:
  explicit ScopedIoObserver(IoObserver& observer);
  ~ScopedIoObserver();
  ScopedIoObserver(const ScopedIoObserver&) = delete;
  ScopedIoObserver& operator=(const ScopedIoObserver&) = delete;

 private:
  IoObserver* previous_;
};

// The installed observer or null.
IoObserver* CurrentIoObserver();

}  // namespace ZrWin32
