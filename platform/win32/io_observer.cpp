/*
 * Keeps one process-wide observer pointer; a scope swaps its own in and stores the former one back
 * when it ends.
 */
#include "platform/win32/io_observer.h"

#include <atomic>

namespace ZrWin32 {
namespace {

std::atomic<IoObserver*> gObserver{nullptr};

}  // namespace

ScopedIoObserver::ScopedIoObserver(IoObserver& observer) : previous_(gObserver.exchange(&observer)) {}

ScopedIoObserver::~ScopedIoObserver() { gObserver.store(previous_); }

IoObserver* CurrentIoObserver() { return gObserver.load(std::memory_order_acquire); }

}  // namespace ZrWin32
