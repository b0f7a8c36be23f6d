// ZrLog::Router: the log channel for one (category, level) pair, for example
// ("Cube Server", "Trace"). A record is formatted only when its router is
// enabled (log_config.h), so a disabled trace costs one atomic read:
//
//   std::shared_ptr<ZrLog::Router> trace =
//       ZrLog::CreateRouter("Cube Server", "Trace", ZrSynch::LockCategory::kLeaf);
//   trace->Log("Cube Manager: looking for matching cube instance for View RI %1", riName);
//   errors->LogMessage(0x80043046, "KPL_EXCEPTION_CAUGHT", "RCHashTable", "Find", message);
//
// Patterns take "%1".."%n" placeholders, filled in one pass (an argument
// holding "%1" stays as it is); arguments are converted by ToLogText
// (log_argument.h). LogRecord writes a finished text whether the router is
// enabled or not: errors reported to a caller are always logged.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/message.h"
#include "platform/com/types.h"
#include "platform/log/log_argument.h"
#include "platform/resource/message_catalogue.h"
#include "platform/synch/critical_section.h"

namespace ZrLog {

class Router {
 public:
  Router(std::string category, std::string level, ZrSynch::LockClass lockClass);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  const std::string& GetCategory() const { return category_; }
  const std::string& GetLevel() const { return level_; }
  bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }

  template <class... Args>
  void Log(std::string_view pattern, const Args&... args) {
    if (IsEnabled()) Write(0, ZrBase::FormatPlaceholders(ToLogText(pattern), {ToLogText(args)...}));
  }
  template <class... Args>
  void Log(std::u16string_view pattern, const Args&... args) {
    if (IsEnabled()) Write(0, ZrBase::FormatPlaceholders(pattern, {ToLogText(args)...}));
  }
  // The template registered for the message id and key in the process
  // language; without one, the key followed by the arguments.
  template <class... Args>
  void LogMessage(uint32_t messageId, std::string_view key, const Args&... args) {
    if (IsEnabled()) WriteMessage(messageId, key, {ToLogText(args)...});
  }

  void LogRecord(HRESULT code, std::string_view utf8Text);
  void LogRecord(HRESULT code, std::u16string_view text);

  // The catalogue this router looks message templates up in: the log-router
  // library's resource bundle unless another (or none) was set.
  std::shared_ptr<const ZrResource::MessageCatalogue> GetCatalogue() const;
  void SetCatalogue(std::shared_ptr<const ZrResource::MessageCatalogue> catalogue);

  // Re-reads the log setting (log_config.cpp calls it on every change).
  void RefreshEnabled();

 private:
  void Write(HRESULT code, std::u16string_view text);
  void WriteMessage(uint32_t messageId, std::string_view key, const std::vector<std::u16string>& arguments);

  const std::string category_;
  const std::string level_;
  std::atomic<bool> enabled_{false};
  std::unique_ptr<ZrSynch::CriticalSection> lock_;
  std::shared_ptr<const ZrResource::MessageCatalogue> catalogue_;  // guarded by lock_
};

// lockClass is the category of the router's own lock (-3 in the module).
std::shared_ptr<Router> CreateRouter(std::string_view category, std::string_view level, ZrSynch::LockClass lockClass);

// The log library's initialiser: sets up the sink and the resource bundle;
// routers work without it.
class Initializer {
 public:
  Initializer();
  ~Initializer();
  Initializer(const Initializer&) = delete;
  Initializer& operator=(const Initializer&) = delete;
};

}  // namespace ZrLog
