/*
 * Turns log calls into records and hands them to Emit. Log and LogMessage test the cached enabled
 * flag before they reach Write or WriteMessage, while LogRecord skips that test. The flag is
 * computed at construction and again on each refresh by the registry, which knows only routers
 * made through CreateRouter; one constructed directly keeps its first value unless its owner calls
 * RefreshEnabled.
 */
#include "platform/log/router.h"

#include <algorithm>

#include "platform/base/utf.h"
#include "platform/log/log_config.h"
#include "platform/log/log_router.h"
#include "platform/log/log_sink.h"
#include "platform/log/router_registry.h"
#include "platform/resource/language.h"

namespace ZrLog {

Router::Router(std::string category, std::string level, ZrSynch::LockClass lockClass)
    : category_(std::move(category)),
      level_(std::move(level)),
      enabled_(IsLevelEnabled(category_, level_)),
      lock_(ZrSynch::CreateCriticalSection(lockClass)),
      catalogue_(ZrLogRouter::GetSharedResourceBundle()) {}

void Router::RefreshEnabled() { enabled_.store(IsLevelEnabled(category_, level_), std::memory_order_relaxed); }

void Router::LogRecord(HRESULT code, std::string_view utf8Text) {
  Emit(Record{category_, level_, code, std::string(utf8Text)});
}

void Router::LogRecord(HRESULT code, std::u16string_view text) { Write(code, text); }

void Router::Write(HRESULT code, std::u16string_view text) {
  Emit(Record{category_, level_, code, ZrBase::WideCharToUTF8Lossy(text)});
}

// Without a catalogue or a matching template the record still carries its data: key "K" with
// arguments "a" and "b" becomes "K: a, b", and a key without arguments stands alone.
void Router::WriteMessage(uint32_t messageId, std::string_view key, const std::vector<std::u16string>& arguments) {
  std::u16string messageTemplate;
  // This shared reference keeps the catalogue alive through the lookup, even if SetCatalogue
  // replaces it meanwhile, and the lock need not be held for that long.
  const auto catalogue = GetCatalogue();
  const auto code = static_cast<HRESULT>(messageId);
  if (catalogue &&
      catalogue->GetMessageTemplate(code, ZrResource::GetProcessLanguageID(), key, messageTemplate)) {
    Write(code, ZrBase::FormatPlaceholders(messageTemplate, arguments));
    return;
  }
  std::u16string text = ToLogText(key);
  for (size_t i = 0; i < arguments.size(); ++i) text += (i == 0 ? u": " : u", ") + arguments[i];
  Write(code, text);
}

std::shared_ptr<const ZrResource::MessageCatalogue> Router::GetCatalogue() const {
  ZrSynch::CriticalSection::SmartLock guard(*lock_);
  return catalogue_;
}

void Router::SetCatalogue(std::shared_ptr<const ZrResource::MessageCatalogue> catalogue) {
  ZrSynch::CriticalSection::SmartLock guard(*lock_);
  catalogue_ = std::move(catalogue);
}

std::shared_ptr<Router> CreateRouter(std::string_view category, std::string_view level, ZrSynch::LockClass lockClass) {
  auto router = std::make_shared<Router>(std::string(category), std::string(level), lockClass);
  detail::TrackRouter(router);
  return router;
}

Initializer::Initializer() {
  EnsureSink();
  ZrLogRouter::GetSharedResourceBundle();
}
Initializer::~Initializer() = default;

}  // namespace ZrLog
