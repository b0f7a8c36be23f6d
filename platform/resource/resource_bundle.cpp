/*
 * Stores message texts in one table per language and answers look-ups by key, by id or by both.
 * Registration creates the language's table on first use. The look-ups share Find, which picks the
 * tables to try, and Take, which copies a hit out; both work under the lock that also guards
 * registration and Clear.
 */
#include "platform/resource/resource_bundle.h"

namespace ZrResource {

ResourceBundle::ResourceBundle() : lock_(ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kLeaf)) {}

void ResourceBundle::RegisterTemplate(std::string_view key, std::u16string messageTemplate, LanguageID language) {
  ZrSynch::CriticalSection::SmartLock guard(*lock_);
  tables_[language].byKey.insert_or_assign(std::string(key), std::move(messageTemplate));
}

void ResourceBundle::RegisterText(uint32_t id, std::u16string text, LanguageID language) {
  ZrSynch::CriticalSection::SmartLock guard(*lock_);
  tables_[language].byId.insert_or_assign(id, std::move(text));
}

template <class Lookup>
bool ResourceBundle::Find(LanguageID language, Lookup lookup) const {
  // The lock stays held while the lookup runs, because a concurrent registration or Clear could
  // otherwise destroy the string being copied.
  ZrSynch::CriticalSection::SmartLock guard(*lock_);
  // When the default language itself is asked for, a miss searches the same table twice, which
  // changes nothing in the result.
  for (LanguageID candidate : {language, kDefaultLanguage}) {
    const auto table = tables_.find(candidate);
    if (table != tables_.end() && lookup(table->second)) return true;
  }
  return false;
}

namespace {

template <class Map, class Key>
bool Take(const Map& map, const Key& key, std::u16string& out) {
  const auto found = map.find(key);
  if (found == map.end()) return false;
  // Written only on a hit, so after a failed look-up the caller's string still has its old
  // content.
  out = found->second;
  return true;
}

}  // namespace

bool ResourceBundle::GetTemplate(std::string_view key, LanguageID language, std::u16string& messageTemplate) const {
  return Find(language, [&](const Table& table) { return Take(table.byKey, key, messageTemplate); });
}

bool ResourceBundle::GetText(uint32_t id, LanguageID language, std::u16string& text) const {
  return Find(language, [&](const Table& table) { return Take(table.byId, id, text); });
}

bool ResourceBundle::GetMessageTemplate(HRESULT code, LanguageID language, std::string_view key,
                                        std::u16string& messageTemplate) const {
  // Both kinds of entry are tried in one language before the next. Asked for 1031, a text
  // registered there under the code wins over a template for the key in the default language.
  return Find(language, [&](const Table& table) {
    return Take(table.byKey, key, messageTemplate) ||
           Take(table.byId, static_cast<uint32_t>(code), messageTemplate);
  });
}

void ResourceBundle::Clear() {
  ZrSynch::CriticalSection::SmartLock guard(*lock_);
  tables_.clear();
}

}  // namespace ZrResource
