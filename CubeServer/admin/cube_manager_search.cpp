// The cube-info search: reads the request, takes the matching cubes (a page
// of the name list when the order is by name and no direct look-up applies,
// otherwise every match of the pool), orders and pages them, and writes the
// "cis" list and the count tree into the caller's document.
#include <algorithm>
#include <string>
#include <utility>

#include "CubeServer/admin/cube_search_request.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_info_sort.h"
#include "CubeServer/cube/cube_info_xml.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/base/guid_text.h"
#include "platform/comshared/condition_tree.h"
#include "platform/xml/xml_dom_helpers.h"

using Entries = std::vector<ZrBase::SmartPtrI<CubeInfo>>;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

namespace {

// Serves as the field reader for both the sorting and the count tree, so cubes are ordered and
// grouped by the same values.
void ReadFieldOf(const ZrBase::SmartPtrI<CubeInfo>& entry, int32_t field, ZrCOMShared::CFieldValue& value) {
  entry->GetFieldValue(field, &value);
}

// Cubes number first .. first + count - 1 (from 1) of the list, in 64 bits.
Entries TakePage(Entries all, int64_t first, int64_t count) {
  const int64_t size = static_cast<int64_t>(all.size());
  // The first position must be at least 1; both ends are cut to the list, so a page past the end
  // comes out short or empty. With 10 cubes, first 9 and count 5 give begin 8 and end 10, so two
  // cubes; first 20 gives begin and end 10, so none.
  const int64_t begin = std::min(first - 1, size);
  const int64_t end = std::min(begin + count, size);
  Entries page;
  for (int64_t at = begin; at < end; ++at) page.push_back(std::move(all[static_cast<size_t>(at)]));
  return page;
}

// What the search reads of the manager under its lock.
struct SearchScope {
  GUID projectId{};
  std::u16string projectName;
  // Holds its own reference, because the source is still used after the manager's lock is
  // released.
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
};

// The new element is handed over only once every cube is written. On a failure the smart pointer
// releases it and the caller's pointer stays as it was.
HRESULT WriteCubeList(IXMLDOMDocument* document, const SearchScope& scope, const Entries& page, LONG level,
                      IDispatch** cubeList) {
  ZrCOM::ComPtr<IXMLDOMElement> list;
  HRESULT hr = ZrXml::CreateElement(document, u"cis", list.Receive());
  if (FAILED(hr)) return hr;
  const std::u16string guidText = ZrBase::Guid2String(scope.projectId);
  if (FAILED(hr = ZrXml::SetInt32Attribute(list.Get(), u"cn", static_cast<int32_t>(page.size())))) return hr;
  if (FAILED(hr = ZrXml::SetTextAttribute(list.Get(), u"pgd", guidText))) return hr;
  if (FAILED(hr = ZrXml::SetTextAttribute(list.Get(), u"pn", scope.projectName))) return hr;
  for (const ZrBase::SmartPtrI<CubeInfo>& entry : page) {
    // The description is written from the instance, so an entry without one is passed over.
    if (entry->GetInstance() == nullptr) continue;
    hr = AppendCubeInfoXMLDescription(document, list.Get(), *entry->GetInstance(), scope.projectName, guidText,
                                      level);
    if (FAILED(hr)) return hr;
  }
  *cubeList = list.Detach();
  return S_OK;
}

// Groups the cubes of the page alone, so the tree's numbers do not cover matches on other pages.
HRESULT WriteCountTree(IXMLDOMDocument* document, const SearchScope& scope, const std::vector<int32_t>& levels,
                       const Entries& page, IDispatch** countTree) {
  ZrCOMShared::Tree tree(scope.projectId);
  GroupCubeInfosByFields(tree, levels, page, ReadFieldOf);
  ZrCOM::ComPtr<IXMLDOMNode> node;
  const HRESULT hr = tree.WriteToXml(document, ZrBase::Guid2String(scope.projectId), node.Receive());
  if (FAILED(hr)) return hr;
  *countTree = node.Detach();
  return S_OK;
}

}  // namespace

HRESULT CLYRCubeManager::SearchCubeInfos(IUnknown* document, IUnknown* request, LONG locale, IDispatch** cubeList,
                                          IDispatch** countTree, LONG* count) {
  // Each output may be null and is cleared first, so an early return leaves no stale pointer or
  // count behind.
  if (cubeList != nullptr) *cubeList = nullptr;
  if (countTree != nullptr) *countTree = nullptr;
  if (count != nullptr) *count = 0;
  SearchScope scope;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    if (!objectSource_) return E_POINTER;
    scope.objectSource = objectSource_;
    scope.projectId = projectId_;
    // Copied into a string of its own, since the text is read after the lock is gone.
    scope.projectName = std::u16string(projectName_.View());
  }
  return GuardComEntry("CLYRCubeManager::SearchCubeInfos", [&]() -> HRESULT {
    ZrCOM::ComPtr<IXMLDOMDocument> dom;
    ZrCOM::ComPtr<IXMLDOMNode> node;
    if (const HRESULT hr = QueryRequestNodes(document, request, dom, node); FAILED(hr)) return hr;

    SearchRequest read;
    const HRESULT hr = ReadSearchRequest(node.Get(), scope.projectId, scope.objectSource.Get(), locale, read);
    // A success code other than S_OK also ends the search here, with the outputs still empty.
    if (hr != S_OK) return hr;

    Entries page;
    // The name list is given only the condition, so a request with direct look-ups has to go
    // through the pool instead.
    if (read.sortField == LyrCubeInfoName && read.filters.direct.empty()) {
      // The name list is in ascending name order already: an ascending page
      // is taken from its front, a descending one from its end.
      if (read.sortOrder == 0) {
        // The request counts from 1 and the list from 0, hence the subtraction.
        cubeNames_.GetPage(read.filters.condition, static_cast<LONG>(read.first - 1), static_cast<LONG>(read.count),
                           page);
      } else {
        Entries all;
        // The whole matching list is fetched, because a descending page is counted from its end.
        cubeNames_.GetPage(read.filters.condition, 0, -1, all);
        std::reverse(all.begin(), all.end());
        page = TakePage(std::move(all), read.first, read.count);
        // Puts the page back into the list's ascending order; the sort below sets the final one.
        // With names A to E, first 2 and count 2, the reversed list E D C B A yields D C, which is
        // turned back to C D.
        std::reverse(page.begin(), page.end());
      }
      SortCubeInfosByField(page, read.sortField, read.sortOrder, ReadFieldOf);
    } else {
      Entries all;
      CollectMatchingCubes(read.filters, all);
      // All matches must be sorted before the page is cut, or the page would hold arbitrary cubes.
      SortCubeInfosByField(all, read.sortField, read.sortOrder, ReadFieldOf);
      page = TakePage(std::move(all), read.first, read.count);
    }

    // This is the size of the returned page, not the number of all matches.
    if (count != nullptr) *count = static_cast<LONG>(page.size());
    if (read.WantsCountTree() && countTree != nullptr) {
      if (const HRESULT written = WriteCountTree(dom.Get(), scope, read.countLevels, page, countTree);
          FAILED(written)) {
        return written;
      }
    }
    if (read.WantsCubeList() && cubeList != nullptr) {
      if (const HRESULT written = WriteCubeList(dom.Get(), scope, page, read.outputFlags, cubeList); FAILED(written)) {
        return written;
      }
    }
    return S_OK;
  });
}
