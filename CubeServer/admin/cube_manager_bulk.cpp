// Bulk cube operations: every command of the request is read first, so a
// request that cannot be read acts on no cube; then each command runs its
// action on the cubes it selects, one by one, or on the whole project, and
// the result element tells how many cubes were done or which failed.
#include <string>
#include <utility>
#include <vector>

#include "CubeServer/admin/cube_search_request.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/base/guid_text.h"
#include "platform/log/log_router.h"
#include "platform/resource/resource_bundle.h"
#include "platform/xml/xml_dom_helpers.h"

using ManagerLock = ZrSynch::CriticalSection::SmartLock;

namespace {

// One failed action on one cube. The code is the HRESULT's bits as a signed number, so 0x80070005
// is held as -2147024891.
struct BulkFailure {
  GUID cubeId{};
  int32_t code = 0;
};

// What a bulk request did: the cubes done while they are counted one by
// one, and every failure in the order met.
struct BulkOutcome {
  int32_t done = 0;
  // Turns false at the first whole-project command. From then on `done` holds the pool's item
  // count and no later command changes it: 3 cubes done one by one, then a project command on a
  // pool of 10, gives 10 and not 13.
  bool countingEach = true;
  std::vector<BulkFailure> failures;
};

std::u16string MessageOf(HRESULT code, ZrResource::LanguageID language) {
  std::u16string text;
  // Clearing the text makes a code without a message give an empty string, so the failure is still
  // written with its id and code.
  if (!ZrLogRouter::GetResourceBundle().GetText(static_cast<uint32_t>(code), language, text)) text.clear();
  return text;
}

HRESULT SetProject(IXMLDOMElement* element, const GUID& projectId, const std::u16string& projectName) {
  const HRESULT hr = ZrXml::SetTextAttribute(element, u"pgd", ZrBase::Guid2String(projectId));
  return FAILED(hr) ? hr : ZrXml::SetTextAttribute(element, u"pn", projectName);
}

// Builds the complete element before handing it out: on any XML error the local pointer releases
// it and `result` keeps the null set by BulkCubeOp. On success Detach passes the reference to the
// caller.
HRESULT WriteOutcome(IXMLDOMDocument* document, const GUID& projectId, const std::u16string& projectName,
                     const BulkOutcome& outcome, ZrResource::LanguageID language, IDispatch** result) {
  ZrCOM::ComPtr<IXMLDOMElement> element;
  // A single failure switches the whole answer to the failure form, which carries no count of the
  // cubes that were done.
  const bool failed = !outcome.failures.empty();
  HRESULT hr = ZrXml::CreateElement(document, failed ? u"fcbs" : u"cuis", element.Receive());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = SetProject(element.Get(), projectId, projectName))) return hr;
  if (!failed) {
    if (FAILED(hr = ZrXml::SetInt32Attribute(element.Get(), u"cn", outcome.done))) return hr;
  }
  // Follows the order in which the actions failed. A cube id can appear more than once when
  // several commands select the same cube.
  for (const BulkFailure& failure : outcome.failures) {
    ZrCOM::ComPtr<IXMLDOMNode> child;
    if (FAILED(hr = ZrXml::AppendChildElement(document, element.Get(), u"fcb", child.Receive()))) return hr;
    ZrCOM::ComPtr<IXMLDOMElement> fcb;
    if (FAILED(hr = ZrXml::AsElement(child.Get(), fcb.Receive()))) return hr;
    if (FAILED(hr = ZrXml::SetTextAttribute(fcb.Get(), u"id", ZrBase::Guid2String(failure.cubeId)))) return hr;
    if (FAILED(hr = ZrXml::SetInt32Attribute(fcb.Get(), u"errc", failure.code))) return hr;
    if (FAILED(hr = ZrXml::SetTextAttribute(fcb.Get(), u"emsg", MessageOf(failure.code, language)))) return hr;
  }
  *result = element.Detach();
  return S_OK;
}

}  // namespace

HRESULT CLYRCubeManager::BulkCubeOp(IUnknown* document, IUnknown* request, LONG languageAndLocale,
                                     IDispatch** result) {
  // The output is cleared before any other check, so each later error return leaves the caller
  // with null rather than an old pointer.
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  GUID projectId{};
  std::u16string projectName;
  {
    // Only copies are taken under the lock. The cube actions below run without it, and the copied
    // pointers keep the pool table and object source alive meanwhile.
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    pool = poolTable_;
    objectSource = objectSource_;
    projectId = projectId_;
    projectName = std::u16string(projectName_.View());
  }
  return GuardComEntry("CLYRCubeManager::BulkCubeOp", [&]() -> HRESULT {
    ZrCOM::ComPtr<IXMLDOMDocument> dom;
    ZrCOM::ComPtr<IXMLDOMNode> node;
    if (const HRESULT hr = QueryRequestNodes(document, request, dom, node); FAILED(hr)) return hr;

    std::vector<BulkCommand> commands;
    const HRESULT read = ReadBulkRequest(node.Get(), projectId, objectSource.Get(), languageAndLocale, commands);
    if (FAILED(read)) return read;

    BulkOutcome outcome;
    for (const BulkCommand& command : commands) {
      if (command.selection == BulkSelection::kFilters) {
        std::vector<GUID> ids;
        // The ids are collected before the first action runs, so a delete does not alter the list
        // being walked. Each command collects afresh and so sees what earlier commands changed.
        CollectMatchingCubeIds(command.filters, ids);
        for (const GUID& id : ids) {
          const HRESULT hr = hRunBulkCubeAction(command.action, id);
          // A failure is recorded and the loop goes on to the next cube. A result such as S_FALSE,
          // which an unknown action gives, counts neither as done nor as failed.
          if (FAILED(hr)) {
            outcome.failures.push_back({id, static_cast<int32_t>(hr)});
          } else if (hr == S_OK && outcome.countingEach) {
            ++outcome.done;
          }
        }
      } else if (command.selection == BulkSelection::kWholeProject) {
        if (outcome.countingEach) {
          // Counted before the action runs, because deleting all cubes would change the number.
          // Without a pool the count is 0.
          outcome.done = pool ? pool->GetItemCount() : 0;
          outcome.countingEach = false;
        }
        hRunBulkProjectAction(command.action);
      }
    }
    // The language is the low 16 bits of the combined value: 0x00010409 gives 0x0409. It selects
    // the language of the failure messages.
    const auto language = static_cast<ZrResource::LanguageID>(static_cast<uint32_t>(languageAndLocale) & 0xFFFFu);
    return WriteOutcome(dom.Get(), projectId, projectName, outcome, language, result);
  });
}

// Every cube of the project, through the pool-wide admin slots.
HRESULT CLYRCubeManager::hRunBulkProjectAction(LONG action) {
  switch (action) {
    case BulkAction::kDelete: return DeleteAllCubes();
    case BulkAction::kPageIn: return LoadAllCubes();
    case BulkAction::kPageOut: return UnloadAllCubes();
    case BulkAction::kActivate: return ActivateAllCubes();
    case BulkAction::kDeactivate: return DeactivateAllCubes();
    // An unknown action touches no cube.
    default: return S_FALSE;
  }
}

// One cube instance, through the single-cube admin slots as a privileged
// caller.
HRESULT CLYRCubeManager::hRunBulkCubeAction(LONG action, const GUID& cubeId) {
  // The instance scope makes each slot take the id as that of a single cube instance, which is
  // what the filter search collected.
  switch (action) {
    case BulkAction::kDelete: return DeleteCube(cubeId, CubeAdminScope::kInstance, false);
    case BulkAction::kPageIn: return PageInCube(cubeId, CubeAdminScope::kInstance);
    case BulkAction::kPageOut: return PageOutCube(cubeId, CubeAdminScope::kInstance);
    case BulkAction::kActivate: return ActivateCube(cubeId, CubeAdminScope::kInstance);
    case BulkAction::kDeactivate: return DeactivateCube(cubeId, CubeAdminScope::kInstance);
    // S_FALSE keeps an unknown action out of both the count and the failure list in BulkCubeOp.
    default: return S_FALSE;
  }
}
