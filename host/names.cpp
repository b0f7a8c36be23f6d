/*
 * Looks up a display name by locale in a map fixed at construction and falls back to the default
 * name, so an empty map gives the default for any locale.
 */
#include "host/names.h"

#include "host/host_answers.h"

namespace CubeHost {

Names::Names(std::shared_ptr<HostCallSwitch> calls, std::u16string defaultName,
             std::map<LONG, std::u16string> byLocale)
    : calls_(std::move(calls)), defaultName_(std::move(defaultName)), byLocale_(std::move(byLocale)) {}

HRESULT Names::GetName(LONG locale, LONG reserved, BSTR* name) {
  const auto found = byLocale_.find(locale);
  const std::u16string& text = found == byLocale_.end() ? defaultName_ : found->second;
  return AnswerText<ICLYRNames, 3>(*calls_, name, text, HostArgs(locale, reserved));
}

}  // namespace CubeHost
