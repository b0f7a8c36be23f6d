// The host's English message templates: the text behind every message key the
// module raises, with its arguments in the order the raising sites feed them.
#pragma once

#include <span>
#include <string_view>

#include "platform/resource/resource_bundle.h"

namespace CubeHost {

struct MessageTemplate {
  std::string_view key;
  std::u16string_view text;
};

// Every key of the module's status-code table, with its template.
std::span<const MessageTemplate> MessageTemplates();

// Registers them in `bundle` (the default language).
void RegisterMessageTemplates(ZrResource::ResourceBundle& bundle);

}  // namespace CubeHost
