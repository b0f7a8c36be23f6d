// ZrResource::MessageCatalogue: where message templates come from, by status
// code, language and message key.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/types.h"
#include "platform/resource/language.h"

namespace ZrResource {

class MessageCatalogue {
 public:
  virtual ~MessageCatalogue() = default;
  // False when the catalogue has no template for the code and key in that
  // language or its fallback.
  virtual bool GetMessageTemplate(HRESULT code, LanguageID language, std::string_view key,
                                  std::u16string& messageTemplate) const = 0;
};

}  // namespace ZrResource
