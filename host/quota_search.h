// The host's quota search: the search object the project names for type 23
// (ICLYRProjectObject::GetObjectIdOfType). Given a user's id (criterion kind
// 34) it finds that user's own cube quota, when the host's settings give one
// ("quota <user id> = <MB>" lines); an item's properties hold the quota in
// MB (ZrCOMShared::gID_QuotaProperties, property 2).
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "CubeServer/include/host/publish_objects.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/property_sets.h"

namespace CubeHost {

// The id the project gives for its quota search.
inline constexpr GUID kQuotaSearchId = ZrCOM::MakeGuid("6C0E2A94-3B71-4F58-8D2E-91A7C4B0F536");

class QuotaSearch : public HostObject<ICLYRSearchObject> {
 public:
  QuotaSearch(std::shared_ptr<HostCallSwitch> calls, std::map<GUID, LONG> quotasMB);

  HRESULT GetSearchList(ICLYRSearchList** list) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  std::map<GUID, LONG> quotasMB_;
};

class QuotaSearchList : public HostObject<ICLYRSearchList> {
 public:
  QuotaSearchList(std::shared_ptr<HostCallSwitch> calls, std::map<GUID, LONG> quotasMB);

  HRESULT GetCount(LONG* count) override;
  HRESULT GetItem(LONG index, ICLYRSearchItem** item) override;
  // Runs without a session give nothing: the search answers only for a caller.
  HRESULT Run(LONG kind, IUnknown* session) override;
  HRESULT AddCriterion(REFGUID id, LONG kind) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const std::map<GUID, LONG> quotasMB_;
  std::mutex mutex_;
  GUID owner_{};
  bool hasOwner_ = false;
  ZrCOM::ComPtr<ICLYRSearchItem> found_;
};

class QuotaItem : public HostObject<ICLYRSearchItem> {
 public:
  QuotaItem(std::shared_ptr<HostCallSwitch> calls, LONG quotaMB);

  HRESULT GetProperties(ICLYRPropertySets** properties) override;
  HRESULT GetMember(LONG type, IUnknown** member) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  ZrCOM::ComPtr<PropertySets> properties_;
};

}  // namespace CubeHost
