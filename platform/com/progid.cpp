/*
 * Reads a class's ProgID text from the registry store and hands it over as task memory, turning
 * exceptions from the lookup into HRESULTs so none of those caught here reaches a COM caller.
 */
#include "platform/com/progid.h"

#include <cstring>

#include "platform/base/guid_text.h"
#include "platform/base/message.h"
#include "platform/com/task_memory.h"
#include "platform/registry/registry.h"

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  std::u16string text;
  try {
    auto key = ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_CLASSES_ROOT,
                                           u"CLSID\\" + ZrBase::Guid2RegistryString(clsid) + u"\\ProgID", false);
    if (!key || !key->GetString(u"", text)) return REGDB_E_CLASSNOTREG;
  } catch (const ZrBase::Message&) {
    return REGDB_E_READREGDB;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // One extra unit holds the terminator: a three-unit text takes four OLECHARs.
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  *progId = copy;
  return S_OK;
}
