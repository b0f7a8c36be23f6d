// Fuzzes the reading of search conditions: the bytes as UTF-8 XML text are
// loaded into a DOM document, each "ff" element under its root is read as a
// filter, and the resulting condition is matched against a cube. Whatever
// the DOM accepted must serialise to text it accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_info_match_xml.h"
#include "fuzz/xml_input.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/comshared/condition.h"
#include "platform/xml/xml_dom.h"

namespace {

using ZrCOM::Bstr;
using ZrCOM::ComPtr;

ZrCOMShared::CubeInfoRecord SampleCube() {
  ZrCOMShared::CubeInfoRecord cube;
  cube.cubeInstanceId = GUID{0x10, 0, 0, {}};
  cube.name = u"Sales";
  cube.ownerName = Bstr(u"Ann");
  cube.status = 0x42;
  cube.sizeKB = 2048;
  cube.creationTime = ZrDataType::DateTime(45000.25);
  cube.user.set_DBConnectionID({{GUID{0xC1, 0, 0, {}}, GUID{0xA1, 0, 0, {}}}});
  return cube;
}

bool IsFilterElement(IXMLDOMNode* node) {
  Bstr name;
  return node->get_nodeName(name.Receive()) == S_OK && name.View() == u"ff";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzXml::Input input;
  if (!FuzzXml::LoadBytes(data, size, input)) return 0;
  IXMLDOMDocument* document = input.document.Get();

  ZrCOMShared::CCondition condition;
  FuzzXml::ForEachChild(input.root.Get(), [&](IXMLDOMNode* node) {
    if (!IsFilterElement(node)) return;
    FieldFilterReading reading;
    if (ReadFieldFilter(node, reading) == S_OK && reading.filter && reading.filter->Field() != LyrCubeInfoProject) {
      condition.Insert(*reading.filter);
    }
  });
  MatchCubeInfoRecord(SampleCube(), condition);

  Bstr xml;
  if (document->get_xml(xml.Receive()) != S_OK) std::abort();
  ComPtr<IXMLDOMDocument> again;
  if (CreateXMLDOMDocument(again.Receive()) != S_OK || !FuzzXml::Load(again.Get(), xml.View())) std::abort();
  return 0;
}
