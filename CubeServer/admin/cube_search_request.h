// Reading the XML requests of the cube-info search and of the bulk cube
// operations. Nothing here touches the pool: the readers only turn elements
// into filters, a page, an order and a list of commands, so that a request
// that cannot be read acts on no cube.
//
// Search request (the element's own name is not read):
//
//   <search bb="1" bc="1024" lfg="2">
//     <ffs><ff field="5" op="4" v="Sales"/> ...</ffs>   filters (cube_info_match_xml.h)
//     <fss><fs field="8" order="1"/></fss>              sort: field (5), order (0 ascending)
//     <cl><l field="7"/><l field="5"/></cl>             levels of the count tree
//   </search>
//
// Bulk request: its "cbm" children, each one command:
//
//   <bulk>
//     <cbm pgd="project GUID" ac="1"><ffs>...</ffs></cbm>
//   </bulk>
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/comshared/condition.h"
#include "platform/xml/xml_dom.h"

struct ICLYRObjectSource;

// What the filter sets of a request give.
struct SearchFilters {
  ZrCOMShared::CCondition condition;
  // Equality filters on the instance id (field 1) or on the definition id
  // (field 2), all on the same field: the cubes are then found without a
  // walk over the pool. Kept only while they are the whole request.
  std::vector<ZrCOMShared::CFieldFilter> direct;

  bool Any() const { return !condition.Empty() || !direct.empty(); }
};

// The caller's document and request element through their DOM interfaces;
// E_INVALIDARG when either is missing or does not answer them.
HRESULT QueryRequestNodes(IUnknown* document, IUnknown* request, ZrCOM::ComPtr<IXMLDOMDocument>& dom,
                          ZrCOM::ComPtr<IXMLDOMNode>& node);

// The answer of a read that names another project (a field-3 filter).
inline constexpr HRESULT kOtherProject = S_FALSE;

// Reads the "ff" children of one "ffs" element into `filters` (a request
// may hold several; they add up). A value that cannot be read as its
// field's GUID makes a filter that no cube passes. 0; kOtherProject when a
// field-3 filter named only other projects; E_INVALIDARG for a refused
// filter or a missing object source; a DOM failure code.
HRESULT ParseSearchCondition(IXMLDOMNode* filterSet, const GUID& projectId, ICLYRObjectSource* objectSource,
                             LONG locale, SearchFilters& filters);

// Output flags ("lfg") of a search.
namespace SearchOutput {
inline constexpr LONG kCountTree = 1;    // bit 0
inline constexpr LONG kCubeListFrom = 2;  // 2 or more: the cube list
}  // namespace SearchOutput

struct SearchRequest {
  int64_t first = 1;     // "bb", counted from 1
  int64_t count = 1024;  // "bc"
  LONG outputFlags = 2;  // "lfg"
  SearchFilters filters;
  LONG sortField = 5;  // the name
  LONG sortOrder = 0;  // ascending; anything else descending
  std::vector<int32_t> countLevels;

  bool WantsCountTree() const { return (outputFlags & SearchOutput::kCountTree) != 0; }
  bool WantsCubeList() const { return outputFlags >= SearchOutput::kCubeListFrom; }
};

// The page, flags and children of a search request. 0, kOtherProject, or
// the first failure (an attribute that is not a decimal number:
// E_INVALIDARG).
HRESULT ReadSearchRequest(IXMLDOMNode* request, const GUID& projectId, ICLYRObjectSource* objectSource,
                          LONG locale, SearchRequest& read);

// "fss": the first "fs" child gives "field" and "order"; without one the
// defaults stay. "cl": every "l" child adds the level of its "field".
HRESULT ParseSortBy(IXMLDOMNode* sortSet, LONG& field, LONG& order);
HRESULT ParseCountLevel(IXMLDOMNode* levels, std::vector<int32_t>& fields);

// Action codes of a bulk command ("ac").
namespace BulkAction {
inline constexpr LONG kDelete = 1;
inline constexpr LONG kPageIn = 2;
inline constexpr LONG kPageOut = 3;
inline constexpr LONG kActivate = 4;
inline constexpr LONG kDeactivate = 5;
inline bool IsKnown(LONG action) { return action >= kDelete && action <= kDeactivate; }
}  // namespace BulkAction

// Which cubes one command acts on.
enum class BulkSelection {
  kNone,          // skipped, an unknown action, or filters that select nothing
  kFilters,       // the cubes its filters select
  kWholeProject,  // every cube of the project: only a "cbm" without "ffs"
};

struct BulkCommand {
  LONG action = 0;
  BulkSelection selection = BulkSelection::kNone;
  SearchFilters filters;
};

// Reads every "cbm" child of the request, in document order. A command is
// skipped (kNone) when its "pgd" is unreadable or names another project,
// when its filters name another project, when its action is unknown or
// unreadable, and when its first element child is not "ffs" while another
// child is, or its "ffs" gives no filter. Only a "cbm" without any "ffs"
// element selects the whole project. Any failure (a refused filter, a DOM
// failure) empties `commands` and is returned: a request that cannot be read
// runs no command at all.
HRESULT ReadBulkRequest(IXMLDOMNode* request, const GUID& projectId, ICLYRObjectSource* objectSource, LONG locale,
                        std::vector<BulkCommand>& commands);
