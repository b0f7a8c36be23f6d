/*
 * Holds one process-wide language and an optional override per thread. Look-ups read the override
 * only while its flag is set, so a thread without one sees process changes at once.
 */
#include "platform/resource/language.h"

#include <atomic>

namespace ZrResource {

namespace {

std::atomic<LanguageID> g_processLanguage{kDefaultLanguage};
thread_local bool t_hasOwn = false;
thread_local LanguageID t_language = kDefaultLanguage;

}  // namespace

LanguageID GetProcessLanguageID() { return g_processLanguage.load(std::memory_order_relaxed); }

void SetProcessLanguageID(LanguageID language) { g_processLanguage.store(language, std::memory_order_relaxed); }

LanguageID GetThreadLanguageID() { return t_hasOwn ? t_language : GetProcessLanguageID(); }

void SetThreadLanguageID(LanguageID language) {
  t_hasOwn = true;
  t_language = language;
}

void ClearThreadLanguageID() { t_hasOwn = false; }

ScopedThreadLanguage::ScopedThreadLanguage(LanguageID language) : hadOwn_(t_hasOwn), previous_(t_language) {
  SetThreadLanguageID(language);
}

// Restores flag and value together, so nested scopes unwind correctly. It must run on the thread
// that constructed the object, because both variables are thread-local.
ScopedThreadLanguage::~ScopedThreadLanguage() {
  t_hasOwn = hadOwn_;
  t_language = previous_;
}

}  // namespace ZrResource
