// LYRComError::ReportError: log the error and hand it to the caller as the
// calling thread's COM error information.
#include <string>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/component/module_globals.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/status_codes.h"
#include "platform/base/utf.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/com/progid.h"
#include "platform/com/task_memory.h"
#include "platform/resource/language.h"

namespace LYRComError {

namespace {

// The text of (code, language, key) with the formatter's arguments; "-?- "
// when the router has no catalogue or the catalogue has no template.
std::string LookUpText(const ZrResource::MessageCatalogue* catalogue, HRESULT code, ZrResource::LanguageID language,
                       MessageFormatter& formatter, std::string_view key) {
  std::u16string messageTemplate;
  // The null test comes first, so a router without a catalogue skips the lookup. The fallback text
  // goes through Format below like a real template.
  if (catalogue == nullptr || !catalogue->GetMessageTemplate(code, language, key, messageTemplate)) {
    messageTemplate = u"-?- ";
  }
  return formatter.Format(messageTemplate);
}

// noexcept holds because the work that may throw, such as converting the text, runs inside the try
// block. If the error object cannot be created, the thread keeps the error information it had
// before.
void SetThreadErrorInfo(REFCLSID clsid, REFIID iid, const std::string& description) noexcept {
  try {
    ZrCOM::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Receive())) || !create) return;
    create->SetGUID(iid);
    LPOLESTR progId = nullptr;
    // ProgIDFromCLSID allocates the string for its caller, hence the CoTaskMemFree. A class
    // without a registered ProgID gets no source, but its description is still set.
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId != nullptr) {
      create->SetSource(progId);
      CoTaskMemFree(progId);
    }
    const std::u16string text = ZrBase::UTF8ToWideChar(description);
    create->SetDescription(text.c_str());
    ZrCOM::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
  } catch (...) {
    // The code is still returned; the caller only misses the description.
  }
}

}  // namespace

// Returns code unchanged, so a caller can report an error and return it in one statement.
HRESULT ReportError(REFCLSID clsid, REFIID iid, HRESULT code, MessageFormatter& formatter, std::string_view key,
                    ZrLog::Router& router) {
  formatter.SetMessageKey(key);
  const ZrResource::LanguageID processLanguage = ZrResource::GetProcessLanguageID();
  // Holding the shared pointer keeps the catalogue alive for both lookups, so the logged text and
  // the caller's text come from the same one.
  const std::shared_ptr<const ZrResource::MessageCatalogue> catalogue = router.GetCatalogue();
  const std::string logged = LookUpText(catalogue.get(), code, processLanguage, formatter, key);
  router.LogRecord(code, logged);

  const ZrResource::LanguageID threadLanguage = ZrResource::GetThreadLanguageID();
  // The log is written in the process language, the caller's description in the thread's. If both
  // are 1033 the logged text is reused; with 1033 and 1031 the template is looked up and formatted
  // a second time.
  if (threadLanguage == processLanguage) {
    SetThreadErrorInfo(clsid, iid, logged);
  } else {
    SetThreadErrorInfo(clsid, iid, LookUpText(catalogue.get(), code, threadLanguage, formatter, key));
  }
  return code;
}

// Without module globals there is no router, so the code goes back with nothing logged and the
// thread's error information untouched.
HRESULT ReportCubeServerError(HRESULT code, MessageFormatter& formatter, std::string_view key) {
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  if (globals == nullptr) return code;
  return ReportError(CLSID_LYRCubeServer, IID_OF<ICLYRCubeServer>(), code, formatter, key, globals->ComError());
}

HRESULT ReportCubeServerError(HRESULT code, MessageFormatter& formatter) {
  return ReportCubeServerError(code, formatter, MessageKeyOf(code));
}

// Uses one fixed key whatever the code is, where the overload above derives the key from the code.
HRESULT ReportPassedOnError(HRESULT code, MessageFormatter& formatter) {
  return ReportCubeServerError(code, formatter, kPassedOnMessageKey);
}

}  // namespace LYRComError
