// Locale lists (of a project or a definition), their entries, and the
// project's locale object.
#pragma once

#include <memory>
#include <vector>

#include "CubeServer/include/host/locale_list.h"
#include "CubeServer/include/host/project_object.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

class LocaleEntry : public HostObject<ICLYRLocaleEntry> {
 public:
  LocaleEntry(std::shared_ptr<HostCallSwitch> calls, LONG locale);
  HRESULT GetLocaleId(LONG* locale) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const LONG locale_;
};

class LocaleList : public HostObject<ICLYRLocaleList> {
 public:
  LocaleList(std::shared_ptr<HostCallSwitch> calls, const std::vector<LONG>& locales, LONG defaultLocale);

  HRESULT GetEntry(LONG index, ICLYRLocaleEntry** entry) override;
  HRESULT GetCount(LONG* count) override;
  HRESULT GetDefaultEntry(ICLYRLocaleEntry** entry) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  std::vector<ZrCOM::ComPtr<LocaleEntry>> entries_;
  ZrCOM::ComPtr<LocaleEntry> defaultEntry_;
};

// A project's locale object; its value entry gives the project locale.
class ProjectLocale : public HostObject<ICLYRProjectLocale> {
 public:
  ProjectLocale(std::shared_ptr<HostCallSwitch> calls, LONG locale);
  HRESULT GetLocaleValue(ICLYRLocaleEntry** value) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  ZrCOM::ComPtr<LocaleEntry> value_;
};

}  // namespace CubeHost
