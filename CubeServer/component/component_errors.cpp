/*
 * Raises the component's own errors: each public function fills a formatter with the single
 * argument its code needs and hands it to one shared helper, which reports through the module
 * globals and gives the code back.
 */
#include "CubeServer/component/component_errors.h"

#include <string>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/component/module_globals.h"
#include "CubeServer/include/component_interfaces.h"
#include "CubeServer/include/status_codes.h"
#include "platform/log/log_router.h"
#include "platform/resource/language.h"

namespace {

HRESULT Raise(REFCLSID clsid, REFIID iid, HRESULT code, LYRComError::MessageFormatter& formatter) {
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  // With no module globals there is no ComError() to report through, so the caller gets the bare
  // code without a message.
  if (globals == nullptr) return code;
  return LYRComError::ReportError(clsid, iid, code, formatter, MessageKeyOf(code), globals->ComError());
}

}  // namespace

HRESULT ReportUnsupportedRole(REFCLSID clsid, LONG role) {
  LYRComError::MessageFormatter formatter(LYRCOM_E_UNSUPPORTED_ROLE);
  formatter << role;
  return Raise(clsid, IID_OF<ILYRComponent>(), LYRCOM_E_UNSUPPORTED_ROLE, formatter);
}

HRESULT ReportNotInitialized(REFCLSID clsid, REFIID iid, uint32_t nameId, std::u16string_view defaultName) {
  std::u16string name;
  // A failed lookup does not stop the report; the default name replaces whatever the lookup left
  // in `name`.
  if (!ZrLogRouter::GetResourceBundle().GetText(nameId, ZrResource::GetProcessLanguageID(), name)) {
    name = defaultName;
  }
  LYRComError::MessageFormatter formatter(LYRCOM_E_NOTINITIALIZED);
  formatter << name;
  return Raise(clsid, iid, LYRCOM_E_NOTINITIALIZED, formatter);
}
