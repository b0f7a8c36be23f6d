// The XML DOM that callers hand to the module: a document, its nodes and its
// elements as automation interfaces. The module builds result elements in a
// caller's document and reads request elements from it.
//
// Operation numbers (slot n = position n, IUnknown 0-2, the dispatch slot 3);
// the positions the module relies on are fixed, the slots in between that
// this system does not offer answer E_NOTIMPL:
//
//   IXMLDOMNode       4 get_nodeName   5 get_nodeType   6 get_parentNode
//                     7 get_firstChild 8 get_nextSibling 9 get_ownerDocument
//                     10 get_xml       18 appendChild
//   IXMLDOMElement    19 get_tagName   20 getAttribute  42 setAttribute
//   IXMLDOMDocument   19 get_documentElement 20 loadXML 44 createElement
//
// Text: element and attribute names must be XML names (E_INVALIDARG
// otherwise). Attribute values take any text; characters XML cannot carry are
// stored as U+FFFD, so that every serialised form is well-formed. get_xml
// escapes markup characters and quotes.
//
// A document and its nodes are used by one thread at a time; their reference
// counts are atomic. A node keeps its document's content alive.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/types.h"
#include "platform/com/variant.h"

struct IXMLDOMDocument;

enum DOMNodeType : int32_t {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
};

// A slot this system does not offer.
#define ZRXML_UNOFFERED_SLOT(n) \
  virtual HRESULT UnofferedSlot##n() { return E_NOTIMPL; }

#define ZRXML_UNOFFERED_SLOTS_21_TO_41                                                                  \
  ZRXML_UNOFFERED_SLOT(21) ZRXML_UNOFFERED_SLOT(22) ZRXML_UNOFFERED_SLOT(23) ZRXML_UNOFFERED_SLOT(24) \
  ZRXML_UNOFFERED_SLOT(25) ZRXML_UNOFFERED_SLOT(26) ZRXML_UNOFFERED_SLOT(27) ZRXML_UNOFFERED_SLOT(28) \
  ZRXML_UNOFFERED_SLOT(29) ZRXML_UNOFFERED_SLOT(30) ZRXML_UNOFFERED_SLOT(31) ZRXML_UNOFFERED_SLOT(32) \
  ZRXML_UNOFFERED_SLOT(33) ZRXML_UNOFFERED_SLOT(34) ZRXML_UNOFFERED_SLOT(35) ZRXML_UNOFFERED_SLOT(36) \
  ZRXML_UNOFFERED_SLOT(37) ZRXML_UNOFFERED_SLOT(38) ZRXML_UNOFFERED_SLOT(39) ZRXML_UNOFFERED_SLOT(40) \
  ZRXML_UNOFFERED_SLOT(41)

struct IXMLDOMNode : IDispatch {
  COM_INTERFACE_IID(IXMLDOMNode, "2933BF80-7B36-11D2-B20E-00C04F983E60");

  // 4: the element's tag name; "#document", "#text", "#comment",
  // "#cdata-section", or a processing instruction's target.
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // 5
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // 6-8: null (and S_FALSE) when there is no such node. A created element
  // that was never appended has no parent.
  virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  // 9
  virtual HRESULT get_ownerDocument(IXMLDOMDocument** document) = 0;
  // 10: the node and its descendants as XML text (UTF-16, no declaration,
  // no indentation).
  virtual HRESULT get_xml(BSTR* xml) = 0;
  ZRXML_UNOFFERED_SLOT(11)
  ZRXML_UNOFFERED_SLOT(12)
  ZRXML_UNOFFERED_SLOT(13)
  ZRXML_UNOFFERED_SLOT(14)
  ZRXML_UNOFFERED_SLOT(15)
  ZRXML_UNOFFERED_SLOT(16)
  ZRXML_UNOFFERED_SLOT(17)
  // 18: moves `newChild` (a node of the same document) to the end of this
  // node's children and hands it out again in *outNewChild (which may be
  // null). E_INVALIDARG for a node of another document, for this node or one
  // of its ancestors, for a document, and for a child a node of this kind
  // cannot hold (a document holds one element and no text).
  virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
};

struct IXMLDOMElement : IXMLDOMNode {
  COM_INTERFACE_IID(IXMLDOMElement, "2933BF86-7B36-11D2-B20E-00C04F983E60");

  // 19
  virtual HRESULT get_tagName(BSTR* name) = 0;
  // 20: S_OK with VT_BSTR text, or S_FALSE with VT_NULL when the element has
  // no such attribute.
  virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
  ZRXML_UNOFFERED_SLOTS_21_TO_41
  // 42: sets or replaces the attribute. The value is stored as its text
  // (VariantChangeType to VT_BSTR; a null BSTR is the empty text); a value
  // without a text form gives the conversion's failure code.
  virtual HRESULT setAttribute(BSTR name, VARIANT value) = 0;
};

struct IXMLDOMDocument : IXMLDOMNode {
  COM_INTERFACE_IID(IXMLDOMDocument, "2933BF81-7B36-11D2-B20E-00C04F983E60");

  // 19: null (and S_FALSE) while the document has no element.
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  // 20: replaces the content with the parsed text. Text that is not a
  // well-formed document with one root element gives S_FALSE,
  // *isSuccessful = VARIANT_FALSE and an empty document. Nodes taken from the
  // document before stay valid but no longer belong to it. Comments are kept,
  // whitespace-only text is dropped; no external or custom entity is read.
  virtual HRESULT loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) = 0;
  ZRXML_UNOFFERED_SLOTS_21_TO_41
  ZRXML_UNOFFERED_SLOT(42)
  ZRXML_UNOFFERED_SLOT(43)
  // 44: a new element of this document that belongs to no parent until it is
  // appended.
  virtual HRESULT createElement(BSTR tagName, IXMLDOMElement** element) = 0;
};

#undef ZRXML_UNOFFERED_SLOTS_21_TO_41
#undef ZRXML_UNOFFERED_SLOT

// A new, empty document. E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT CreateXMLDOMDocument(IXMLDOMDocument** document);
