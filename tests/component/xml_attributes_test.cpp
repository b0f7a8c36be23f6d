/*
 * Reads attributes of small XML elements as integers and GUIDs and checks the results: S_OK for an
 * attribute that was read, S_FALSE for a missing one, E_INVALIDARG for bad text or a null element.
 * Outputs that must survive start with a preset value, which shows whether a reader wrote to them.
 */
#include <gtest/gtest.h>

#include "CubeServer/include/xml_attributes.h"
#include "platform/base/guid_text.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom.h"

namespace {

// The document element of `<ff .../>` with the given attributes.
ZrCOM::ComPtr<IXMLDOMElement> Element(std::u16string_view xml) {
  ZrCOM::ComPtr<IXMLDOMDocument> document;
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that has a result.
  EXPECT_EQ(CreateXMLDOMDocument(document.Receive()), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(ZrCOM::Bstr(xml).Get(), &ok), S_OK);
  ZrCOM::ComPtr<IXMLDOMElement> element;
  EXPECT_EQ(document->get_documentElement(element.Receive()), S_OK);
  return element;
}

// An empty text differs from a missing attribute only in the result. 2147483648 is one above the
// LONG maximum and is refused, not wrapped; neither a leading blank nor a trailing letter is
// skipped.
TEST(XmlAttributesTest, IntegerTextsAreReadStrictlyAndAnEmptyOrMissingOneKeepsThePreset) {
  struct Row {
    const char16_t* xml;
    HRESULT result;
    LONG value;
  } rows[] = {
      {u"<ff v='42'/>", S_OK, 42},          {u"<ff v='-7'/>", S_OK, -7},
      {u"<ff v=''/>", S_OK, 99},            {u"<ff/>", S_FALSE, 99},
      {u"<ff v='4x'/>", E_INVALIDARG, 99},  {u"<ff v=' 4'/>", E_INVALIDARG, 99},
      {u"<ff v='2147483648'/>", E_INVALIDARG, 99},
  };
  for (const Row& row : rows) {
    LONG value = 99;
    EXPECT_EQ(GetXMLAttributeInt(Element(row.xml).Get(), u"v", &value), row.result);
    EXPECT_EQ(value, row.value);
  }
}

TEST(XmlAttributesTest, GuidTextsRoundTripAndBadOnesAreRefused) {
  const GUID id = ZrCOM::MakeGuid("55D6940A-B359-4297-B982-6802F5766EBD");
  const std::u16string xml = u"<ff field='" + ZrBase::Guid2String(id) + u"' bad='{55D6940A}'/>";
  GUID read{};
  EXPECT_EQ(GetXMLAttributeGuid(Element(xml).Get(), u"field", &read), S_OK);
  EXPECT_EQ(read, id);
  GUID preset{7, 0, 0, {}};
  EXPECT_EQ(GetXMLAttributeGuid(Element(xml).Get(), u"bad", &preset), E_INVALIDARG);
  EXPECT_EQ(GetXMLAttributeGuid(Element(xml).Get(), u"missing", &preset), S_FALSE);
  // Checked after a refusal and a miss: neither may write to the output.
  EXPECT_EQ(preset.Data1, 7u);
  EXPECT_EQ(GetXMLAttributeGuid(nullptr, u"field", &preset), E_INVALIDARG);
}

}  // namespace
