// ModuleGlobals: the one per-process object of the module. It holds the eight
// log routers, the two registry settings, the server-wide cube memory account
// shared by the cube managers of all projects, the table of those managers and
// the key manager the host hands to each cube-server component.
//
// Module code reaches it through ModuleGlobalsHolder::Get() without acquiring;
// the module entry acquires it at load and releases it at unload:
//
//   ModuleGlobals* globals = ModuleGlobalsHolder::Get();
//   globals->CubeServerTrace().Log("Cube Manager: %1 cubes restored", count);
//   int32_t waitMs = globals->GetFileLockTimeout();
//
// The routers and the file-lock time-out never change after construction and
// are read without a lock. The limit, the usage and the project table are
// guarded by the account lock (category -3, a leaf); a manager may call the
// account operations while it holds its own lock. The key manager has its own
// leaf lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "CubeServer/include/cube_manager_seam.h"
#include "CubeServer/include/guid_functions.h"
#include "platform/com/com_ptr.h"
#include "platform/log/log_router.h"
#include "platform/log/router.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/synch/critical_section.h"

namespace KeyManager {
class KeyManager;
}

// Where the registry settings live (under the local-machine hive).
inline constexpr std::u16string_view kServerRegistryKey = u"SOFTWARE\\Torvane\\Data Sources\\OrreryServer";
inline constexpr std::u16string_view kFileLockTimeoutValue = u"FileLockTimeout";
inline constexpr std::u16string_view kMaxServerMemoryValue = u"MaxCubeServerMemUsage";
inline constexpr int32_t kDefaultFileLockTimeoutMs = 30000;

class ModuleGlobals {
 public:
  // The routers in the order they are created, as (category, level).
  enum class RouterId : size_t {
    kComError,               // ("COM", "Error")
    kCubeServerFatal,        // ("Cube Server", "Fatal")
    kCubeServerError,        // ("Cube Server", "Error")
    kCubeServerInfo,         // ("Cube Server", "Info")
    kCubeServerTrace,        // ("Cube Server", "Trace")
    kReportServerCacheTrace, // ("Report Server", "Cache Trace")
    kReportServerFatal,      // ("Report Server", "Fatal")
    kReportServerError,      // ("Report Server", "Error")
  };
  static constexpr size_t kRouterCount = 8;

  // Builds the globals and reads the registry settings from the current
  // registry store. Throws when a library, a router, a lock or the registry
  // fails.
  ModuleGlobals();
  ~ModuleGlobals();
  ModuleGlobals(const ModuleGlobals&) = delete;
  ModuleGlobals& operator=(const ModuleGlobals&) = delete;

  ZrLog::Router& GetRouter(RouterId id) const { return *routers_[static_cast<size_t>(id)]; }
  ZrLog::Router& ComError() const { return GetRouter(RouterId::kComError); }
  ZrLog::Router& CubeServerFatal() const { return GetRouter(RouterId::kCubeServerFatal); }
  ZrLog::Router& CubeServerError() const { return GetRouter(RouterId::kCubeServerError); }
  ZrLog::Router& CubeServerInfo() const { return GetRouter(RouterId::kCubeServerInfo); }
  ZrLog::Router& CubeServerTrace() const { return GetRouter(RouterId::kCubeServerTrace); }
  ZrLog::Router& ReportServerCacheTrace() const { return GetRouter(RouterId::kReportServerCacheTrace); }
  ZrLog::Router& ReportServerFatal() const { return GetRouter(RouterId::kReportServerFatal); }
  ZrLog::Router& ReportServerError() const { return GetRouter(RouterId::kReportServerError); }

  // Milliseconds a reader waits for a shared file lock.
  int32_t GetFileLockTimeout() const { return fileLockTimeoutMs_; }

  // --- the server-wide memory account (kilobytes) ---

  // E_INVALIDARG for a null manager; S_OK without entering it when no server
  // limit is set; S_FALSE when the project is already registered; else S_OK
  // with one reference held.
  HRESULT RegisterCubeManager(ICubeManager* manager, const GUID& projectId);
  // 0 after removing the entry (its reference released), 1 for an unknown id.
  LONG UnregisterCubeManager(const GUID& projectId);
  // Asks the other projects' managers to free `amountKB` each, from a random
  // start, until together they freed that much: 0 when they did (or nothing
  // was asked), 1 otherwise (also when no other manager is registered).
  LONG FreeMemoryFromOtherProjects(LONG amountKB, const GUID& requestingProjectId);
  // *limitMB = -1 without a limit, else the limit in MB; E_POINTER for null.
  HRESULT GetMaxCubeServerMemUsage(LONG* limitMB) const;
  // Charges (delta > 0) or refunds (delta < 0) the usage. Refused (false, usage
  // unchanged) when a charge would pass the limit and `force` is false; the
  // shortage (may be null) is then how far it would pass it. The usage never
  // goes below 0.
  bool UpdateCubeServerMemUsage(LONG deltaKB, LONG* shortageKB, bool force);
  // With a limit: *shortageKB = max(0, usage - limit + delta). Without one the
  // output is not touched.
  void GetCubeServerMemShortage(LONG deltaKB, LONG* shortageKB) const;

  // --- the key manager ---

  // Stores `keyManager` (may be null), taking over the caller's reference, and
  // releases the one held before. S_OK.
  HRESULT SetKeyManager(KeyManager::KeyManager* keyManager);
  // The held key manager with one reference added, or null; E_INVALIDARG for
  // a null out.
  HRESULT GetKeyManager(KeyManager::KeyManager** keyManager) const;

  // For tests and diagnostics.
  int64_t GetServerMemLimitKB() const { return limitKB_; }
  int64_t GetServerMemUsageKB() const;
  size_t GetRegisteredManagerCount() const;

 private:
  void ReadRegistrySettings();

  ZrLog::Initializer logLibrary_;
  ZrLogRouter::Initializer logRouterLibrary_;
  std::array<std::shared_ptr<ZrLog::Router>, kRouterCount> routers_;
  ZrCOMSerialization::Initializer comSerializationLibrary_;

  int32_t fileLockTimeoutMs_ = kDefaultFileLockTimeoutMs;
  int64_t limitKB_ = -1;  // set only while constructing

  std::unique_ptr<ZrSynch::CriticalSection> accountLock_;
  int64_t usageKB_ = 0;                                               // guarded by accountLock_
  std::map<GUID, ZrCOM::ComPtr<ICubeManager>, GuidLessC> projects_;   // guarded by accountLock_

  std::unique_ptr<ZrSynch::CriticalSection> keyManagerLock_;
  KeyManager::KeyManager* keyManager_ = nullptr;  // one reference; guarded by keyManagerLock_
};

// The one holder of the module globals: built at the first Acquire, destroyed
// at the last Release. Acquire and Release are serialised by a spin word.
class ModuleGlobalsHolder {
 public:
  // Passes on the exception of a failed construction, with the count set back.
  static void Acquire();
  static void Release();
  // The globals, or null while none are held.
  static ModuleGlobals* Get() noexcept { return globals_.load(std::memory_order_acquire); }

 private:
  static void TakeSpinWord() noexcept;
  static void FreeSpinWord() noexcept;

  static constexpr int32_t kSpinHeld = 0x12345678;
  static std::atomic<int32_t> spin_;
  static int32_t count_;
  static std::atomic<ModuleGlobals*> globals_;
};
