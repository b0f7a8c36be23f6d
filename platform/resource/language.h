// Process and thread languages for message look-ups. The thread language is
// the process language unless the thread set its own (a request served in the
// caller's language, or a test).
#pragma once

#include <cstdint>

namespace ZrResource {

using LanguageID = uint32_t;

inline constexpr LanguageID kDefaultLanguage = 1033;

LanguageID GetProcessLanguageID();
void SetProcessLanguageID(LanguageID language);

LanguageID GetThreadLanguageID();
void SetThreadLanguageID(LanguageID language);
// The thread follows the process language again.
void ClearThreadLanguageID();

// Sets the calling thread's language for a scope.
class ScopedThreadLanguage {
 public:
  explicit ScopedThreadLanguage(LanguageID language);
  ~ScopedThreadLanguage();
  ScopedThreadLanguage(const ScopedThreadLanguage&) = delete;
  ScopedThreadLanguage& operator=(const ScopedThreadLanguage&) = delete;

 private:
  bool hadOwn_;
  LanguageID previous_;
};

}  // namespace ZrResource
