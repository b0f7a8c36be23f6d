/*
 * Serves locale ids to the component through small counted objects: a list with one entry per
 * locale plus a default entry, and a project's locale object with a single value entry. The
 * entries are made at construction and stay the same afterwards, so the getters only hand out what
 * already exists.
 */
#include "host/locale_list.h"

#include "host/host_answers.h"

namespace CubeHost {

LocaleEntry::LocaleEntry(std::shared_ptr<HostCallSwitch> calls, LONG locale)
    : calls_(std::move(calls)), locale_(locale) {}

HRESULT LocaleEntry::GetLocaleId(LONG* locale) { return AnswerValue<ICLYRLocaleEntry, 5>(*calls_, locale, locale_); }

// `calls_` is declared before `defaultEntry_` and so is already filled when the default entry is
// made from it; the parameter has been moved from by then.
LocaleList::LocaleList(std::shared_ptr<HostCallSwitch> calls, const std::vector<LONG>& locales, LONG defaultLocale)
    : calls_(std::move(calls)), defaultEntry_(MakeHostObject<LocaleEntry>(calls_, defaultLocale)) {
  for (LONG locale : locales) entries_.push_back(MakeHostObject<LocaleEntry>(calls_, locale));
}

HRESULT LocaleList::GetEntry(LONG index, ICLYRLocaleEntry** entry) {
  HostCallOutcome call = calls_->Enter<ICLYRLocaleList, 3>(HostArgs(index));
  if (call.Fails()) return call.code;
  if (entry == nullptr) return E_POINTER;
  *entry = nullptr;
  // Indexes start at 1: with three entries, 1 to 3 are valid, while 0 and 4 fail. The check
  // precedes the test of `nothing`, so a bad index fails in that case too.
  if (index < 1 || static_cast<size_t>(index) > entries_.size()) return E_INVALIDARG;
  if (!call.nothing) CopyInterface<ICLYRLocaleEntry>(entries_[static_cast<size_t>(index) - 1].Get(), entry);
  return call.Answer(S_OK);
}

HRESULT LocaleList::GetCount(LONG* count) {
  return AnswerValue<ICLYRLocaleList, 6>(*calls_, count, static_cast<LONG>(entries_.size()));
}

HRESULT LocaleList::GetDefaultEntry(ICLYRLocaleEntry** entry) {
  return AnswerObject<ICLYRLocaleList, 13, ICLYRLocaleEntry>(*calls_, entry, defaultEntry_.Get());
}

ProjectLocale::ProjectLocale(std::shared_ptr<HostCallSwitch> calls, LONG locale)
    : calls_(std::move(calls)), value_(MakeHostObject<LocaleEntry>(calls_, locale)) {}

HRESULT ProjectLocale::GetLocaleValue(ICLYRLocaleEntry** value) {
  return AnswerObject<ICLYRProjectLocale, kUnpositionedBase + 0, ICLYRLocaleEntry>(*calls_, value, value_.Get());
}

}  // namespace CubeHost
