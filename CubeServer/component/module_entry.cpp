#include "CubeServer/component/module_entry.h"

#include <atomic>
#include <string>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/component/object_map.h"
#include "platform/base/message.h"
#include "platform/log/log_sink.h"

// The holder of the module globals is one of the module's static objects; it
// lives here, beside the object that loads the module, so that code using the
// globals always brings the load with it.
std::atomic<int32_t> ModuleGlobalsHolder::spin_{0};
int32_t ModuleGlobalsHolder::count_ = 0;
std::atomic<ModuleGlobals*> ModuleGlobalsHolder::globals_{nullptr};

namespace ModuleEntry {

namespace {

std::atomic<bool> started{false};

// Without the globals there is no router: the failure goes to the log sink.
void LogStartFailure(const std::string& why) noexcept {
  try {
    ZrLog::Emit({"Cube Server", "Fatal", E_UNEXPECTED, "The cube server module failed to start: " + why});
  } catch (...) {
  }
}

// Loads the module when the process or the host loads it, unloads it when it goes.
struct ModuleLoad {
  ModuleLoad() { Load(); }
  ~ModuleLoad() { Unload(); }
} moduleLoad;

}  // namespace

CComModule& GetModule() {
  static CComModule module;
  return module;
}

bool IsStarted() noexcept { return started.load(std::memory_order_acquire); }

bool Load() noexcept {
  if (IsStarted()) return true;
  try {
    const HRESULT hr = GetModule().Init(GetObjectMap(), ZrCOM::ModulePathOf(reinterpret_cast<const void*>(&Load)));
    if (FAILED(hr)) {
      LogStartFailure("the module object could not be initialised");
      return false;
    }
    ModuleGlobalsHolder::Acquire();
  } catch (const ZrBase::Message& message) {
    LogStartFailure(message.GetFullTextUTF8());
    GetModule().Term();
    return false;
  } catch (const std::exception& error) {
    LogStartFailure(error.what());
    GetModule().Term();
    return false;
  } catch (...) {
    LogStartFailure("unknown exception");
    GetModule().Term();
    return false;
  }
  started.store(true, std::memory_order_release);
  return true;
}

void Unload() noexcept {
  if (!started.exchange(false, std::memory_order_acq_rel)) return;
  try {
    ModuleGlobalsHolder::Release();
  } catch (...) {
  }
  try {
    GetModule().Term();
  } catch (...) {
  }
}

}  // namespace ModuleEntry
