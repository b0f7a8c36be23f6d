// Fuzzes the reading of search and bulk requests: the bytes as UTF-8 XML
// text are loaded into a DOM document and its root is read both as a search
// request and as a bulk request. Whatever the input, nothing crashes, a bulk
// request that fails to read yields no command, and a command acts on the
// whole project only when its "cbm" has no "ffs" element; a command with
// filters matches a sample cube without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "CubeServer/admin/cube_search_request.h"
#include "CubeServer/cube/cube_info_match.h"
#include "fuzz/xml_input.h"

namespace {

using ZrCOM::Bstr;
using ZrCOM::ComPtr;

constexpr GUID kProject{0x50, 0, 0, {}};

// Any object stands in for the object source: the readers only test that
// there is one.
ICLYRObjectSource* SomeObjectSource() {
  static int stand_in = 0;
  return reinterpret_cast<ICLYRObjectSource*>(&stand_in);
}

bool Named(IXMLDOMNode* node, std::u16string_view wanted) {
  Bstr name;
  return node->get_nodeName(name.Receive()) == S_OK && name.View() == wanted;
}

// Whether any element child of the node is an "ffs".
bool HasFilterSet(IXMLDOMNode* command) {
  bool found = false;
  FuzzXml::ForEachChild(command, [&](IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    if (node->get_nodeType(&type) == S_OK && type == NODE_ELEMENT && Named(node, u"ffs")) found = true;
  });
  return found;
}

std::vector<bool> CommandsWithFilterSets(IXMLDOMNode* request) {
  std::vector<bool> hasFilters;
  FuzzXml::ForEachChild(request, [&](IXMLDOMNode* node) {
    if (Named(node, u"cbm")) hasFilters.push_back(HasFilterSet(node));
  });
  return hasFilters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzXml::Input input;
  if (!FuzzXml::LoadBytes(data, size, input)) return 0;
  IXMLDOMElement* root = input.root.Get();

  ZrCOMShared::CubeInfoRecord cube;
  cube.cubeInstanceId = GUID{0x10, 0, 0, {}};
  cube.name = u"Sales";
  cube.status = 0x42;

  SearchRequest search;
  if (ReadSearchRequest(root, kProject, SomeObjectSource(), 0, search) == S_OK) {
    if (search.first < 1 || search.count < 1) std::abort();
    MatchCubeInfoRecord(cube, search.filters.condition);
  }

  std::vector<BulkCommand> commands;
  const HRESULT read = ReadBulkRequest(root, kProject, SomeObjectSource(), 0, commands);
  if (FAILED(read)) {
    if (!commands.empty()) std::abort();
    return 0;
  }
  const std::vector<bool> hasFilters = CommandsWithFilterSets(root);
  if (hasFilters.size() != commands.size()) std::abort();
  for (size_t i = 0; i < commands.size(); ++i) {
    const BulkCommand& command = commands[i];
    if (command.selection == BulkSelection::kWholeProject && hasFilters[i]) std::abort();
    if (command.selection != BulkSelection::kNone && !BulkAction::IsKnown(command.action)) std::abort();
    if (command.selection == BulkSelection::kFilters) {
      if (!command.filters.Any()) std::abort();
      MatchCubeInfoRecord(cube, command.filters.condition);
    }
  }
  return 0;
}
