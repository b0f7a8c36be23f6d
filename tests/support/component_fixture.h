// What the component's tests share: an in-memory registry store with the
// module's classes registered (so error information names the ProgID), the
// calling thread's error information taken apart, and message templates in
// the log-router library's bundle.
#pragma once

#include <string>
#include <string_view>

#include "CubeServer/component/module_entry.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/log/log_router.h"
#include "platform/registry/registry.h"

namespace ComponentTest {

class ScopedRegisteredModule {
 public:
  ScopedRegisteredModule() : store_(ZrRegistry::Store::CreateInMemory()) {
    ModuleEntry::GetModule().RegisterServer();
  }

 private:
  ZrRegistry::ScopedStore store_;
};

struct ThreadError {
  bool present = false;
  GUID iid{};
  std::u16string source;
  std::u16string description;
};

// Takes (and so clears) the calling thread's error information.
inline ThreadError TakeThreadError() {
  ThreadError error;
  ZrCOM::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return error;
  error.present = true;
  info->GetGUID(&error.iid);
  ZrCOM::Bstr source;
  ZrCOM::Bstr description;
  info->GetSource(source.Receive());
  info->GetDescription(description.Receive());
  error.source = source.ToU16String();
  error.description = description.ToU16String();
  return error;
}

// The module's message templates used by the component tests, in English
// (1033, the process language) and German (1031).
inline void RegisterComponentTemplates() {
  ZrResource::ResourceBundle& bundle = ZrLogRouter::GetResourceBundle();
  bundle.RegisterTemplate("LYRCOM_E_NOTINITIALIZED", u"%1 is not initialized.", 1033);
  bundle.RegisterTemplate("LYRCOM_E_NOTINITIALIZED", u"%1 ist nicht initialisiert.", 1031);
  bundle.RegisterTemplate("LYRCOM_E_UNSUPPORTED_ROLE", u"Role %1 is not supported.", 1033);
  bundle.RegisterTemplate("LYRCOM_E_UNSUPPORTED_ROLE", u"Rolle %1 wird nicht unterst\u00fctzt.", 1031);
}

inline constexpr ZrResource::LanguageID kEnglish = 1033;
inline constexpr ZrResource::LanguageID kGerman = 1031;

}  // namespace ComponentTest
