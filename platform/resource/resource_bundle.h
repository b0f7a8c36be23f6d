// ZrResource::ResourceBundle: message templates by key ("KPL_CUBE_FILE") and
// texts by numeric id (a status code, a string id), one table per language.
// A look-up in a language that lacks the entry falls back to the default
// language. Registration and look-ups may run on any thread.
//
//   bundle.RegisterTemplate("KPL_CUBE_FILE", u"Cannot read the cube file %1.");
//   bundle.RegisterTemplate("KPL_CUBE_FILE", u"Cubedatei %1 nicht lesbar.", 1031);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/resource/message_catalogue.h"
#include "platform/synch/critical_section.h"

namespace ZrResource {

class ResourceBundle final : public MessageCatalogue {
 public:
  ResourceBundle();

  // A later registration of the same key or id in the same language replaces
  // the earlier one.
  void RegisterTemplate(std::string_view key, std::u16string messageTemplate, LanguageID language = kDefaultLanguage);
  void RegisterText(uint32_t id, std::u16string text, LanguageID language = kDefaultLanguage);

  bool GetTemplate(std::string_view key, LanguageID language, std::u16string& messageTemplate) const;
  bool GetText(uint32_t id, LanguageID language, std::u16string& text) const;

  // In the language, then in the default one: the key's template, else the
  // text registered under the code as its id.
  bool GetMessageTemplate(HRESULT code, LanguageID language, std::string_view key,
                          std::u16string& messageTemplate) const override;

  void Clear();

 private:
  struct Table {
    std::map<std::string, std::u16string, std::less<>> byKey;
    std::map<uint32_t, std::u16string> byId;
  };

  template <class Lookup>
  bool Find(LanguageID language, Lookup lookup) const;

  std::unique_ptr<ZrSynch::CriticalSection> lock_;
  std::map<LanguageID, Table> tables_;  // guarded by lock_
};

}  // namespace ZrResource
