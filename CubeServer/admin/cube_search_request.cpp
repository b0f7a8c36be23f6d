#include "CubeServer/admin/cube_search_request.h"

#include <string>
#include <string_view>
#include <utility>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_info_match_xml.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/xml_attributes.h"
#include "platform/base/guid_text.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom_helpers.h"

using ZrCOM::Bstr;
using ZrCOM::ComPtr;
using ZrCOMShared::CFieldFilter;
using ZrCOMShared::CFieldValue;

namespace {

constexpr int32_t kNoDirectField = -1;

// visit(child) for every child node in document order; a failing sibling
// query ends the walk with its code, as does a failing visit.
template <class Visit>
HRESULT ForEachChild(IXMLDOMNode* parent, Visit&& visit) {
  ComPtr<IXMLDOMNode> node;
  HRESULT hr = parent->get_firstChild(node.Receive());
  if (FAILED(hr)) return hr;
  while (node) {
    hr = visit(node.Get());
    if (FAILED(hr)) return hr;
    ComPtr<IXMLDOMNode> next;
    hr = node->get_nextSibling(next.Receive());
    if (FAILED(hr)) return hr;
    node = std::move(next);
  }
  return S_OK;
}

HRESULT NodeName(IXMLDOMNode* node, Bstr& name) { return node->get_nodeName(name.Receive()); }

bool IsElement(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  return node->get_nodeType(&type) == S_OK && type == NODE_ELEMENT;
}

bool IsEqualityOnId(const CFieldFilter& filter) {
  return filter.Op() == ZrCOMShared::LyrEqual &&
         (filter.Field() == LyrCubeInfoInstanceId || filter.Field() == LyrCubeInfoDefinitionId);
}

// A filter that no cube passes: its value is of no kind.
CFieldFilter PassesNothing(const CFieldFilter& filter) { return CFieldFilter(filter.Field(), filter.Op(), CFieldValue()); }

HRESULT ReadInt(IXMLDOMNode* node, const char16_t* name, LONG& value) {
  const HRESULT hr = GetXMLAttributeInt(node, name, &value);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT QueryRequestNodes(IUnknown* document, IUnknown* request, ComPtr<IXMLDOMDocument>& dom,
                          ComPtr<IXMLDOMNode>& node) {
  if (document == nullptr || request == nullptr) return E_INVALIDARG;
  if (FAILED(ComPtr<IUnknown>(document).As(&dom)) || !dom) return E_INVALIDARG;
  if (FAILED(ComPtr<IUnknown>(request).As(&node)) || !node) return E_INVALIDARG;
  return S_OK;
}

HRESULT ParseSearchCondition(IXMLDOMNode* filterSet, const GUID& projectId, ICLYRObjectSource* objectSource,
                             LONG /*locale: dates are read in one fixed form*/, SearchFilters& filters) {
  if (objectSource == nullptr || filterSet == nullptr) return E_INVALIDARG;
  return GuardComEntry("ParseSearchCondition", [&]() -> HRESULT {
    // The direct field of filter sets read before this one holds on.
    int32_t directField = filters.direct.empty() ? kNoDirectField : filters.direct.front().Field();
    bool projectFilterSeen = false;
    bool projectMatched = false;
    const HRESULT walked = ForEachChild(filterSet, [&](IXMLDOMNode* node) -> HRESULT {
      Bstr name;
      if (const HRESULT hr = NodeName(node, name); FAILED(hr)) return hr;
      if (name.View() != u"ff") return S_OK;
      FieldFilterReading reading;
      const HRESULT hr = ReadFieldFilter(node, reading);
      if (FAILED(hr)) {
        if (!reading.refusal.empty()) ModuleGlobalsHolder::Get()->CubeServerError().Log(reading.refusal);
        return hr;
      }
      // An absent "v" still makes its filter; the later filters are read all
      // the same, so that the selection never widens.
      if (!reading.filter) return S_OK;  // an empty set of connection ids
      const CFieldFilter& filter = *reading.filter;
      if (filter.Field() == LyrCubeInfoProject) {
        projectFilterSeen = true;
        if (filter.Value() == projectId) projectMatched = true;
        return S_OK;
      }
      if (reading.valueUnreadable) {
        filters.condition.Insert(PassesNothing(filter));
        return S_OK;
      }
      if (IsEqualityOnId(filter) && (directField == kNoDirectField || directField == filter.Field())) {
        directField = filter.Field();
        filters.direct.push_back(filter);
        return S_OK;
      }
      filters.condition.Insert(filter);
      return S_OK;
    });
    if (FAILED(walked)) return walked;
    if (projectFilterSeen && !projectMatched) return kOtherProject;
    if (!filters.condition.Empty()) {
      for (CFieldFilter& filter : filters.direct) filters.condition.Insert(std::move(filter));
      filters.direct.clear();
    }
    return S_OK;
  });
}

HRESULT ParseSortBy(IXMLDOMNode* sortSet, LONG& field, LONG& order) {
  bool read = false;
  return ForEachChild(sortSet, [&](IXMLDOMNode* node) -> HRESULT {
    Bstr name;
    if (const HRESULT hr = NodeName(node, name); FAILED(hr)) return hr;
    if (read || name.View() != u"fs") return S_OK;
    read = true;
    if (const HRESULT hr = ReadInt(node, u"field", field); FAILED(hr)) return hr;
    return ReadInt(node, u"order", order);
  });
}

HRESULT ParseCountLevel(IXMLDOMNode* levels, std::vector<int32_t>& fields) {
  return ForEachChild(levels, [&](IXMLDOMNode* node) -> HRESULT {
    Bstr name;
    if (const HRESULT hr = NodeName(node, name); FAILED(hr)) return hr;
    if (name.View() != u"l") return S_OK;
    LONG field = LyrCubeInfoName;
    if (const HRESULT hr = ReadInt(node, u"field", field); FAILED(hr)) return hr;
    fields.push_back(field);
    return S_OK;
  });
}

HRESULT ReadSearchRequest(IXMLDOMNode* request, const GUID& projectId, ICLYRObjectSource* objectSource,
                          LONG locale, SearchRequest& read) {
  if (request == nullptr) return E_INVALIDARG;
  read = SearchRequest();
  LONG first = 0;
  LONG count = 1024;
  if (HRESULT hr = ReadInt(request, u"bb", first); FAILED(hr)) return hr;
  if (HRESULT hr = ReadInt(request, u"bc", count); FAILED(hr)) return hr;
  if (HRESULT hr = ReadInt(request, u"lfg", read.outputFlags); FAILED(hr)) return hr;
  read.first = first < 1 ? 1 : first;
  read.count = count < 1 ? 1024 : count;

  HRESULT stop = S_OK;
  const HRESULT walked = ForEachChild(request, [&](IXMLDOMNode* node) -> HRESULT {
    Bstr name;
    if (const HRESULT hr = NodeName(node, name); FAILED(hr)) return hr;
    HRESULT hr = S_OK;
    if (name.View() == u"ffs") {
      hr = ParseSearchCondition(node, projectId, objectSource, locale, read.filters);
    } else if (name.View() == u"fss") {
      hr = ParseSortBy(node, read.sortField, read.sortOrder);
    } else if (name.View() == u"cl") {
      hr = ParseCountLevel(node, read.countLevels);
    }
    // Any answer but 0 ends the reading; kOtherProject is no failure, so
    // the walk is ended through `stop`.
    if (hr != S_OK) {
      stop = hr;
      return E_ABORT;
    }
    return S_OK;
  });
  if (stop != S_OK) return stop;
  return walked;
}

namespace {

// Whether the command is for this project: an absent, empty or null "pgd",
// or this project's GUID. A "pgd" that cannot be read names no project we
// know, so the command is skipped.
bool IsForThisProject(IXMLDOMNode* command, const GUID& projectId) {
  std::u16string text;
  const HRESULT hr = ZrXml::GetAttributeText(command, u"pgd", text);
  if (FAILED(hr)) return false;
  if (hr == S_FALSE || text.empty()) return true;
  GUID named{};
  if (!ZrBase::String2Guid(text, named)) return false;
  return named == GUID_NULL || named == projectId;
}

HRESULT ReadBulkCommand(IXMLDOMNode* cbm, const GUID& projectId, ICLYRObjectSource* objectSource, LONG locale,
                        BulkCommand& command) {
  command = BulkCommand();
  if (!IsForThisProject(cbm, projectId)) return S_OK;
  // An "ac" that is not a number runs nothing, as an unknown code does.
  LONG action = 0;
  if (FAILED(GetXMLAttributeInt(cbm, u"ac", &action))) action = 0;
  command.action = action;

  // The first element child decides; comments, text and processing
  // instructions before it are passed over. Any "ffs" further on keeps the
  // command from acting on the whole project.
  ComPtr<IXMLDOMNode> firstElement;
  bool filterSetSeen = false;
  const HRESULT walked = ForEachChild(cbm, [&](IXMLDOMNode* node) -> HRESULT {
    if (!IsElement(node)) return S_OK;
    Bstr name;
    if (const HRESULT hr = NodeName(node, name); FAILED(hr)) return hr;
    if (!firstElement) firstElement = ComPtr<IXMLDOMNode>(node);
    if (name.View() == u"ffs") filterSetSeen = true;
    return S_OK;
  });
  if (FAILED(walked)) return walked;

  if (!filterSetSeen) {
    command.selection = BulkAction::IsKnown(action) ? BulkSelection::kWholeProject : BulkSelection::kNone;
    return S_OK;
  }
  Bstr firstName;
  if (const HRESULT hr = NodeName(firstElement.Get(), firstName); FAILED(hr)) return hr;
  if (firstName.View() != u"ffs") return S_OK;  // selects nothing
  const HRESULT parsed = ParseSearchCondition(firstElement.Get(), projectId, objectSource, locale, command.filters);
  if (parsed == kOtherProject) {
    command.filters = SearchFilters();
    return S_OK;
  }
  if (parsed != S_OK) return parsed;
  if (BulkAction::IsKnown(action) && command.filters.Any()) command.selection = BulkSelection::kFilters;
  return S_OK;
}

}  // namespace

HRESULT ReadBulkRequest(IXMLDOMNode* request, const GUID& projectId, ICLYRObjectSource* objectSource, LONG locale,
                        std::vector<BulkCommand>& commands) {
  commands.clear();
  if (request == nullptr) return E_INVALIDARG;
  const HRESULT walked = GuardComEntry("ReadBulkRequest", [&] {
    return ForEachChild(request, [&](IXMLDOMNode* node) -> HRESULT {
      Bstr name;
      if (const HRESULT hr = NodeName(node, name); FAILED(hr)) return hr;
      if (name.View() != u"cbm") return S_OK;
      BulkCommand command;
      if (const HRESULT hr = ReadBulkCommand(node, projectId, objectSource, locale, command); FAILED(hr)) return hr;
      commands.push_back(std::move(command));
      return S_OK;
    });
  });
  if (FAILED(walked)) commands.clear();
  return walked;
}
