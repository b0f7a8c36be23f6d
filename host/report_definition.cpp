/*
 * Answers questions about one report definition from a set of fields fixed at construction.
 * Interface methods name themselves by interface and operation number and pass through calls_,
 * either inside an Answer or Store helper or by a direct Enter, so the switch can decide the
 * outcome of a call. The fields are const and read without a lock. Only the stored definition id
 * and the base definition change later, and mutex_ guards those two.
 */
#include "host/report_definition.h"

#include "host/host_answers.h"
#include "host/locale_list.h"

namespace CubeHost {

using I = ICLYRReportDefinition;

ReportDefinition::ReportDefinition(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                                   ReportDefinitionFields fields)
    : fields_(std::move(fields)) {
  // The list takes its copy of calls before the next statement moves it away, so these two lines
  // must keep their order. The values come from fields_, because the fields parameter has already
  // been moved from.
  locales_ = MakeHostObject<LocaleList>(calls, fields_.locales, fields_.defaultLocale);
  InitObjectInfo(std::move(calls), std::move(state), fields_.info);
}

ReportDefinition::~ReportDefinition() = default;

IUnknown* ReportDefinition::FindInterface(REFIID riid) {
  // Only kIdentity is answered here, and no reference is added to the pointer. The cast fixes
  // which base the returned IUnknown belongs to.
  return riid == kIdentity ? static_cast<ICLYRReportDefinition*>(this) : nullptr;
}

HRESULT ReportDefinition::GetObjectInfo(ICLYRObjectInfo** info) {
  // The definition is its own object information, so a reference taken through the answer holds
  // the whole definition.
  return AnswerObject<I, 7, ICLYRObjectInfo>(*calls_, info, this);
}

HRESULT ReportDefinition::GetKind(LONG* kind) { return AnswerValue<I, 26>(*calls_, kind, fields_.kind); }

HRESULT ReportDefinition::GetSecondObject(IUnknown** object) {
  return AnswerObject<I, 35>(*calls_, object, fields_.secondObject.Get());
}

HRESULT ReportDefinition::GetFlagWord(LONG* flags) { return AnswerValue<I, 39>(*calls_, flags, fields_.flagWord); }

HRESULT ReportDefinition::UsesProjectLocales(VARIANT_BOOL* project) {
  return AnswerValue<I, 56>(*calls_, project, fields_.usesProjectLocales ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT ReportDefinition::GetLocaleList(ICLYRLocaleList** list) {
  return AnswerObject<I, 58, ICLYRLocaleList>(*calls_, list, locales_.Get());
}

HRESULT ReportDefinition::IsLocaleDependent(VARIANT_BOOL* dependent) {
  return AnswerValue<I, 59>(*calls_, dependent, fields_.localeDependent ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT ReportDefinition::SetStoredDefinitionId(REFGUID id) {
  // The mutex goes along with the field instead of being locked here. The id in fields_.info is
  // left as it was.
  return StoreValue<I, 73>(*calls_, mutex_, storedDefinitionId_, id, HostArgs(id));
}

GUID ReportDefinition::StoredDefinitionId() const {
  std::lock_guard lock(mutex_);
  return storedDefinitionId_;
}

HRESULT ReportDefinition::GetItemHolder(IUnknown** holder) {
  // Definitions of the item-list kind are not modelled: there is no holder.
  return AnswerObject<I, 74, IUnknown>(*calls_, holder, nullptr);
}

HRESULT ReportDefinition::GetState(LONG* state) { return AnswerValue<I, 96>(*calls_, state, fields_.state); }

HRESULT ReportDefinition::GetPublishMode(LONG* mode) {
  return AnswerValue<I, kUnpositionedBase + 0>(*calls_, mode, fields_.publishMode);
}

HRESULT ReportDefinition::GetTemplateUnitCount(LONG* count) {
  return AnswerValue<I, kUnpositionedBase + 1>(*calls_, count, static_cast<LONG>(fields_.templateUnits.size()));
}

HRESULT ReportDefinition::GetTemplateUnit(LONG index, IUnknown** unit) {
  // Indexes start at 1: with two units, index 2 reads element 1, while 0 and 3 are refused. A
  // refused index still enters the call under the same operation number, so a failure set in the
  // switch wins over E_INVALIDARG.
  if (index < 1 || static_cast<size_t>(index) > fields_.templateUnits.size()) {
    HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 2>(HostArgs(index));
    return call.Fails() ? call.code : E_INVALIDARG;
  }
  return AnswerObject<I, kUnpositionedBase + 2>(
      *calls_, unit, fields_.templateUnits[static_cast<size_t>(index) - 1].second.Get(), HostArgs(index));
}

HRESULT ReportDefinition::GetTemplateUnitType(LONG index, LONG* type) {
  if (index < 1 || static_cast<size_t>(index) > fields_.templateUnits.size()) {
    HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 3>(HostArgs(index));
    return call.Fails() ? call.code : E_INVALIDARG;
  }
  return AnswerValue<I, kUnpositionedBase + 3>(*calls_, type, fields_.templateUnits[static_cast<size_t>(index) - 1].first,
                                               HostArgs(index));
}

HRESULT ReportDefinition::GetBaseDefinition(ICLYRReportDefinition** base) {
  ZrCOM::ComPtr<ReportDefinition> value;
  {
    std::lock_guard lock(mutex_);
    // The copied reference keeps the base alive after the lock is released, even if
    // SetBaseDefinition replaces it before the answer is given.
    value = base_;
  }
  return AnswerObject<I, kUnpositionedBase + 4, ICLYRReportDefinition>(*calls_, base, value.Get());
}

void ReportDefinition::SetBaseDefinition(ReportDefinition* base) {
  std::lock_guard lock(mutex_);
  base_ = ZrCOM::ComPtr<ReportDefinition>(base);
}

HRESULT ReportDefinition::GetDefinitionText(BSTR* text) {
  return AnswerText<I, kUnpositionedBase + 5>(*calls_, text, fields_.definitionText);
}

HRESULT ReportDefinition::GetDescription(BSTR* description) {
  return AnswerText<ICLYRDefinitionInfo, 10>(*calls_, description, fields_.description);
}

HRESULT ReportDefinition::GetName(BSTR* name) {
  return AnswerText<ICLYRDefinitionInfo, 16>(*calls_, name, ObjectName());
}

HRESULT ReportDefinition::GetFolder(BSTR* folder) {
  return AnswerText<ICLYRDefinitionInfo, 18>(*calls_, folder, fields_.folder);
}

HRESULT ReportDefinition::GetDefinitionKind(LONG* kind) {
  // Gives the same value as GetKind but under another interface. Operation numbers count per
  // interface, so this one does not clash with GetPublishMode.
  return AnswerValue<ICLYRDefinitionKind, kUnpositionedBase + 0>(*calls_, kind, fields_.kind);
}

}  // namespace CubeHost
