/*
 * Answers one question, a user's own cube quota, through the general search calls. The search
 * object hands out a new list per request; the list takes the owner as a criterion, Run looks that
 * id up in the map, and GetCount and GetItem tell the result, an item whose property set holds the
 * quota. The criterion has to be added before Run, and a result stands until the next Run.
 */
#include "host/quota_search.h"

#include "host/host_answers.h"
#include "platform/comshared/property_set_ids.h"

namespace CubeHost {

namespace {
constexpr LONG kCriterionOwner = 34;
}  // namespace

QuotaSearch::QuotaSearch(std::shared_ptr<HostCallSwitch> calls, std::map<GUID, LONG> quotasMB)
    : calls_(std::move(calls)), quotasMB_(std::move(quotasMB)) {}

HRESULT QuotaSearch::GetSearchList(ICLYRSearchList** list) {
  // Each request gets its own list with its own copy of the quotas, so the criteria and result of
  // one search do not touch another.
  auto made = MakeHostObject<QuotaSearchList>(calls_, quotasMB_);
  return AnswerObject<ICLYRSearchObject, 8, ICLYRSearchList>(*calls_, list, made.Get());
}

QuotaSearchList::QuotaSearchList(std::shared_ptr<HostCallSwitch> calls, std::map<GUID, LONG> quotasMB)
    : calls_(std::move(calls)), quotasMB_(std::move(quotasMB)) {}

HRESULT QuotaSearchList::GetCount(LONG* count) {
  HostCallOutcome call = calls_->Enter<ICLYRSearchList, 4>();
  if (call.Fails()) return call.code;
  if (count == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *count = found_ ? 1 : 0;
  return call.Answer(S_OK);
}

HRESULT QuotaSearchList::GetItem(LONG index, ICLYRSearchItem** item) {
  HostCallOutcome call = calls_->Enter<ICLYRSearchList, 5>(HostArgs(index));
  if (call.Fails()) return call.code;
  if (item == nullptr) return E_POINTER;
  *item = nullptr;
  std::lock_guard lock(mutex_);
  // Indexes start at 1 here: 0 and 2 fail, and so does 1 while no quota has been found.
  if (index != 1 || !found_) return E_FAIL;
  return call.Answer(found_.CopyTo(item));
}

HRESULT QuotaSearchList::Run(LONG kind, IUnknown* session) {
  HostCallOutcome call = calls_->Enter<ICLYRSearchList, 12>(HostArgs(kind, session));
  if (call.Fails()) return call.code;
  std::lock_guard lock(mutex_);
  // The old result goes first, so a run without a session, without an owner or for a user with no
  // quota leaves a count of 0 and still returns S_OK. The kind plays no part in the lookup.
  found_.Reset();
  if (session == nullptr || !hasOwner_) return call.Answer(S_OK);
  const auto quota = quotasMB_.find(owner_);
  if (quota != quotasMB_.end()) {
    found_ = ZrCOM::ComPtr<ICLYRSearchItem>(MakeHostObject<QuotaItem>(calls_, quota->second).Get());
  }
  return call.Answer(S_OK);
}

HRESULT QuotaSearchList::AddCriterion(REFGUID id, LONG kind) {
  HostCallOutcome call = calls_->Enter<ICLYRSearchList, 19>(HostArgs(id, kind));
  if (call.Fails()) return call.code;
  // Criteria of other kinds are accepted and ignored. A second owner replaces the first, and the
  // owner stays set for later runs.
  if (kind == kCriterionOwner) {
    std::lock_guard lock(mutex_);
    owner_ = id;
    hasOwner_ = true;
  }
  return call.Answer(S_OK);
}

QuotaItem::QuotaItem(std::shared_ptr<HostCallSwitch> calls, LONG quotaMB)
    : calls_(calls), properties_(MakeHostObject<PropertySets>(calls)) {
  properties_->Put(ZrCOMShared::gID_QuotaProperties, ZrCOMShared::kCubeQuotaMBProperty, ZrCOM::Variant(quotaMB));
}

HRESULT QuotaItem::GetProperties(ICLYRPropertySets** properties) {
  return AnswerObject<ICLYRSearchItem, 9, ICLYRPropertySets>(*calls_, properties, properties_.Get());
}

HRESULT QuotaItem::GetMember(LONG type, IUnknown** member) {
  HostCallOutcome call = calls_->Enter<ICLYRSearchItem, 10>(HostArgs(type));
  if (call.Fails()) return call.code;
  if (member == nullptr) return E_POINTER;
  *member = nullptr;
  return E_FAIL;  // a quota item has no members
}

}  // namespace CubeHost
