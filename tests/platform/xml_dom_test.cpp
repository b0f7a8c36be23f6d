/*
 * These tests drive the XML document object model through its COM-style interfaces. Small helpers
 * create a document, append elements and turn nodes back into text, checking each HRESULT on the
 * way, so the tests can compare whole serialized trees. The cases cover escaping on the way out,
 * attribute and name rules, where a node may be appended, and what a load accepts. Much of the
 * evidence comes from round trips: a value is set, read back through the interface, and for the
 * awkward texts parsed again by pugixml.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "platform/base/utf.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom.h"
#include "platform/xml/xml_dom_helpers.h"
#include "tests/support/vtable_slot.h"

namespace {

using ZrCOM::Bstr;
using ZrCOM::ComPtr;
using ZrCOM::Variant;

ComPtr<IXMLDOMDocument> NewDocument() {
  ComPtr<IXMLDOMDocument> document;
  EXPECT_EQ(CreateXMLDOMDocument(document.Receive()), S_OK);
  return document;
}

std::u16string XmlOf(IXMLDOMNode* node) {
  Bstr xml;
  EXPECT_EQ(node->get_xml(xml.Receive()), S_OK);
  return xml.ToU16String();
}

std::u16string NameOf(IXMLDOMNode* node) {
  Bstr name;
  EXPECT_EQ(node->get_nodeName(name.Receive()), S_OK);
  return name.ToU16String();
}

// The HRESULT and the flag must tell the same story: S_OK with VARIANT_TRUE, or S_FALSE for a
// refused text. The flag starts as VARIANT_TRUE, so a load that returns S_FALSE without writing it
// fails the check.
bool Load(IXMLDOMDocument* document, std::u16string_view text) {
  VARIANT_BOOL ok = VARIANT_TRUE;
  const HRESULT hr = document->loadXML(Bstr(text).Get(), &ok);
  EXPECT_EQ(hr, ok == VARIANT_TRUE ? S_OK : S_FALSE);
  return ok == VARIANT_TRUE;
}

// For the root element the document itself is passed as the parent. The helper appends through the
// node interface and then asks the new node for its element interface, which attribute calls need.
ComPtr<IXMLDOMElement> AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, std::u16string_view name) {
  ComPtr<IXMLDOMNode> child;
  EXPECT_EQ(ZrXml::AppendChildElement(document, parent, name, child.Receive()), S_OK);
  ComPtr<IXMLDOMElement> element;
  EXPECT_EQ(ZrXml::AsElement(child.Get(), element.Receive()), S_OK);
  return element;
}

// Adding, removing or reordering a virtual method shifts the slots after it, and callers bound to
// the old layout would then reach the wrong method. Slot 20 appears twice because getAttribute and
// loadXML belong to different interfaces.
TEST(XmlDom, OperationsSitAtTheirSlots) {
  EXPECT_EQ(SlotOf(&IXMLDOMNode::get_nodeName), 4u);
  EXPECT_EQ(SlotOf(&IXMLDOMNode::get_xml), 10u);
  EXPECT_EQ(SlotOf(&IXMLDOMNode::appendChild), 18u);
  EXPECT_EQ(SlotOf(&IXMLDOMElement::getAttribute), 20u);
  EXPECT_EQ(SlotOf(&IXMLDOMElement::setAttribute), 42u);
  EXPECT_EQ(SlotOf(&IXMLDOMDocument::loadXML), 20u);
  EXPECT_EQ(SlotOf(&IXMLDOMDocument::createElement), 44u);
}

TEST(XmlDom, HostileAttributeTextsComeOutEscapedWellFormedAndReadBack) {
  const std::u16string hostile[] = {
      u"<cube> & \"quoted\" 'single'",
      u"tab\tline\nreturn\r end",
      std::u16string(u"bell\u0007 nul") + char16_t(0) + u" esc\u001B ffff\uFFFF",
      std::u16string(u"lone ") + char16_t(0xD800) + u" pair \U0001F600",
      u"]]> --> <!-- <?pi?>",
  };
  // Characters that XML 1.0 cannot carry, here U+0007, NUL, U+001B, U+FFFF and a lone surrogate,
  // each become one U+FFFD. Markup characters, tab, line breaks and the valid surrogate pair are
  // kept. The getAttribute check below shows that the replacement is already visible before any
  // serialization.
  const std::u16string expected[] = {
      hostile[0],
      hostile[1],
      u"bell\uFFFD nul\uFFFD esc\uFFFD ffff\uFFFD",
      u"lone \uFFFD pair \U0001F600",
      hostile[4],
  };
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMElement> root = AppendElement(document.Get(), document.Get(), u"root");
  for (size_t i = 0; i < std::size(hostile); ++i) {
    const std::u16string name = u"a" + std::u16string(1, char16_t(u'0' + i));
    ASSERT_EQ(ZrXml::SetTextAttribute(root.Get(), name, hostile[i]), S_OK);
    Variant value;
    ASSERT_EQ(root->getAttribute(Bstr(name).Get(), value.Receive()), S_OK);
    ASSERT_EQ(value.Type(), VT_BSTR);
    EXPECT_EQ(ZrCOM::BstrView(value.Get().bstrVal), expected[i]) << i;
  }

  const std::string xml = ZrBase::WideCharToUTF8(XmlOf(document.Get()));
  // The explicit length takes in all six characters listed. Tab and line breaks must not appear
  // raw, because an XML parser turns them into spaces inside an attribute value and the read-back
  // below would then differ.
  EXPECT_EQ(xml.find_first_of(std::string("\x01\x07\x1B\t\n\r", 6)), std::string::npos) << xml;
  pugi::xml_document parsed;
  ASSERT_TRUE(parsed.load_string(xml.c_str())) << xml;
  for (size_t i = 0; i < std::size(hostile); ++i) {
    const std::string name = "a" + std::string(1, char('0' + i));
    EXPECT_EQ(ZrBase::UTF8ToWideChar(parsed.child("root").attribute(name.c_str()).value()), expected[i]) << i;
  }
}

TEST(XmlDom, AttributeValuesAndNames) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMElement> element;
  ASSERT_EQ(ZrXml::CreateElement(document.Get(), u"e", element.Receive()), S_OK);

  // This attribute is set again further down as "replaced". The expected text shows it once and
  // still in first place, so setting an existing name changes the value without moving or
  // duplicating the attribute.
  EXPECT_EQ(ZrXml::SetInt32Attribute(element.Get(), u"i4", -42), S_OK);
  EXPECT_EQ(ZrXml::SetAttribute(element.Get(), u"i8", Variant(int64_t{1} << 40).Get()), S_OK);
  EXPECT_EQ(ZrXml::SetAttribute(element.Get(), u"i2", Variant(int16_t{7}).Get()), S_OK);
  // A VT_BSTR whose pointer is null is the usual COM form of an empty string, so it has to be
  // written as empty="" and not be refused.
  VARIANT nullText;
  VariantInit(&nullText);
  nullText.vt = VT_BSTR;
  nullText.bstrVal = nullptr;
  EXPECT_EQ(ZrXml::SetAttribute(element.Get(), u"empty", nullText), S_OK);
  EXPECT_EQ(ZrXml::SetTextAttribute(element.Get(), u"i4", u"replaced"), S_OK);
  EXPECT_EQ(XmlOf(element.Get()), u"<e i4=\"replaced\" i8=\"1099511627776\" i2=\"7\" empty=\"\"/>");

  // Starting with a text shows that a missing attribute yields VT_NULL along with S_FALSE, and
  // that no earlier value is left behind.
  Variant absent(u"stale");
  EXPECT_EQ(element->getAttribute(Bstr(u"missing").Get(), absent.Receive()), S_FALSE);
  EXPECT_EQ(absent.Type(), VT_NULL);

  // The names are empty, start with a digit or hyphen, or contain a space, a less-than sign or a
  // quote. A name cannot be escaped as a value can, so it has to be refused when it is set.
  for (const char16_t* bad : {u"", u"1st", u"a b", u"a<b", u"a\"", u"-x"}) {
    ComPtr<IXMLDOMElement> refused;
    EXPECT_EQ(ZrXml::CreateElement(document.Get(), bad, refused.Receive()), E_INVALIDARG) << ZrBase::WideCharToUTF8(bad);
    EXPECT_EQ(ZrXml::SetTextAttribute(element.Get(), bad, u"v"), E_INVALIDARG);
  }
  EXPECT_EQ(ZrXml::SetAttribute(element.Get(), u"n", Variant().Get()), S_OK);  // VT_EMPTY is the empty text
}

TEST(XmlDom, TreeBuildingRules) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMElement> root = AppendElement(document.Get(), document.Get(), u"root");
  ComPtr<IXMLDOMElement> child = AppendElement(document.Get(), root.Get(), u"child");

  // A created element belongs nowhere until appended, and is not shown.
  ComPtr<IXMLDOMElement> loose;
  ASSERT_EQ(ZrXml::CreateElement(document.Get(), u"loose", loose.Receive()), S_OK);
  ComPtr<IXMLDOMNode> parent;
  EXPECT_EQ(loose->get_parentNode(parent.Receive()), S_FALSE);
  EXPECT_FALSE(parent);
  EXPECT_EQ(XmlOf(document.Get()), u"<root><child/></root>");

  // Refused: a second root, a cycle, a document, a node of another document.
  ComPtr<IXMLDOMNode> out;
  EXPECT_EQ(document->appendChild(loose.Get(), out.Receive()), E_INVALIDARG);
  EXPECT_EQ(child->appendChild(root.Get(), out.Receive()), E_INVALIDARG);
  EXPECT_EQ(root->appendChild(root.Get(), out.Receive()), E_INVALIDARG);
  EXPECT_EQ(root->appendChild(document.Get(), out.Receive()), E_INVALIDARG);
  ComPtr<IXMLDOMDocument> other = NewDocument();
  ComPtr<IXMLDOMElement> foreign;
  ASSERT_EQ(ZrXml::CreateElement(other.Get(), u"foreign", foreign.Receive()), S_OK);
  EXPECT_EQ(root->appendChild(foreign.Get(), out.Receive()), E_INVALIDARG);
  EXPECT_EQ(root->appendChild(nullptr, out.Receive()), E_INVALIDARG);
  EXPECT_EQ(XmlOf(document.Get()), u"<root><child/></root>");

  // Appending moves: the loose element goes under child and out names it.
  EXPECT_EQ(child->appendChild(loose.Get(), out.Receive()), S_OK);
  // Both sides are compared as IXMLDOMNode pointers, which shows that appending hands back the
  // same node and not a copy.
  EXPECT_EQ(out.Get(), static_cast<IXMLDOMNode*>(loose.Get()));
  EXPECT_EQ(loose->get_parentNode(parent.Receive()), S_OK);
  EXPECT_EQ(NameOf(parent.Get()), u"child");
  // The output pointer is optional. This second append also takes the element out of its present
  // parent, so child is written as empty again.
  EXPECT_EQ(root->appendChild(loose.Get(), nullptr), S_OK);
  EXPECT_EQ(XmlOf(document.Get()), u"<root><child/><loose/></root>");

  ComPtr<IXMLDOMDocument> owner;
  EXPECT_EQ(loose->get_ownerDocument(owner.Receive()), S_OK);
  EXPECT_EQ(owner.Get(), document.Get());
}

TEST(XmlDom, LoadAndWalk) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_TRUE(Load(document.Get(), u"<?xml version=\"1.0\"?><r a=\"&lt;x&gt;\"><!-- note --><ff/>\n  <ff/>text</r>"));

  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(document->get_documentElement(root.Receive()), S_OK);
  Variant a;
  ASSERT_EQ(root->getAttribute(Bstr(u"a").Get(), a.Receive()), S_OK);
  EXPECT_EQ(ZrCOM::BstrView(a.Get().bstrVal), u"<x>");

  std::u16string walk;
  ComPtr<IXMLDOMNode> node;
  ASSERT_EQ(root->get_firstChild(node.Receive()), S_OK);
  while (node) {
    DOMNodeType type = NODE_INVALID;
    ASSERT_EQ(node->get_nodeType(&type), S_OK);
    // The node type is added as one digit, which works because the types met here are 1, 3 and 8.
    walk += NameOf(node.Get()) + u"(" + std::u16string(1, char16_t(u'0' + type)) + u") ";
    ComPtr<IXMLDOMNode> next;
    node->get_nextSibling(next.Receive());
    // After the last sibling next is null, and that ends the loop.
    node = next;
  }
  // The line break and spaces between the two ff elements yield no text node, so they are absent
  // from the serialized form below as well.
  EXPECT_EQ(walk, u"#comment(8) ff(1) ff(1) #text(3) ");
  EXPECT_EQ(XmlOf(document.Get()), u"<r a=\"&lt;x&gt;\"><!-- note --><ff/><ff/>text</r>");

  // A node taken before a reload stays usable but leaves the document.
  ComPtr<IXMLDOMNode> first;
  ASSERT_EQ(root->get_firstChild(first.Receive()), S_OK);
  // In order: no content, an unclosed element, two roots, text outside the root, a repeated
  // attribute, a reference to a forbidden character, a double hyphen inside a comment, a reference
  // to U+FFFE, and a lone surrogate.
  const std::u16string refused[] = {
      u"",
      u"<r>",
      u"<r/><s/>",
      u"text<r/>",
      u"<r a=\"1\" a=\"2\"/>",
      u"<r a=\"&#1;\"/>",
      u"<r><!-- a -- b --></r>",
      u"<r>&#xFFFE;</r>",
      std::u16string(u"<r a=\"") + char16_t(0xDC00) + u"\"/>",
  };
  for (const std::u16string& text : refused) {
    // The last text holds a lone surrogate, which has no UTF-8 form, so the message uses the lossy
    // conversion.
    EXPECT_FALSE(Load(document.Get(), text)) << ZrBase::WideCharToUTF8Lossy(text);
    // A refused load leaves an empty document. The first pass proves it, since the tree loaded
    // above was still there when it began.
    EXPECT_EQ(XmlOf(document.Get()), u"");
    ComPtr<IXMLDOMElement> none;
    EXPECT_EQ(document->get_documentElement(none.Receive()), S_FALSE);
  }
  EXPECT_EQ(NameOf(first.Get()), u"#comment");
  // Entities are never resolved: an unknown one stays text.
  ASSERT_TRUE(Load(document.Get(), u"<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>"));
  EXPECT_EQ(XmlOf(document.Get()), u"<r>&amp;e;</r>");
  ComPtr<IXMLDOMDocument> owner;
  EXPECT_EQ(first->get_ownerDocument(owner.Receive()), S_FALSE);
}

}  // namespace
