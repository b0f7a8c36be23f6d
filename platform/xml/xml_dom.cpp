/*
 * Offers an XML document through COM-style interfaces on top of pugixml. The document object and
 * its node objects share one tree; a node object is a small handle made of that shared content, a
 * pugixml node and a reference to its document. Loading text gives the document a new tree, while
 * older nodes keep the former one and stop counting as part of it. Created elements wait under a
 * hidden holder until appendChild moves them. Text is UTF-8 in the tree and UTF-16 at the
 * interface, and work that may throw runs inside Guarded.
 */
#include "platform/xml/xml_dom.h"

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_text.h"

namespace {

using ZrCOM::ComPtr;

// The tree of one document. The document and every node object taken from it
// share it, so a node stays usable after the document was released or
// reloaded.
struct DocumentContent {
  pugi::xml_document tree;
  // Holds created elements until they are appended. It is the first child of
  // the document node and never shown: not as a child, not as a parent, not
  // in the serialised text.
  pugi::xml_node unattached;

  // Must run once on each new tree, after any parse or reset, since both discard the existing
  // nodes. In first place the holder can be skipped with a single step.
  void AddUnattachedHolder() {
    unattached = tree.prepend_child(pugi::node_element);
    // pugixml reports a failed allocation through an empty handle or false; the exception lets
    // Guarded answer E_OUTOFMEMORY.
    if (!unattached || !unattached.set_name("unattached")) throw std::bad_alloc();
  }
};

// Answers the private interface below: the content and node behind a DOM
// object of this implementation, so that appendChild can tell its own nodes
// from foreign objects.
constexpr IID kNodeAccessIid = ZrCOM::MakeGuid("6E0A7C53-2B4D-4F1E-9C3A-5D8B17E4A2F0");

// Has no AddRef or Release of its own. A query for it still counts a reference on the object,
// which must be released through the interface that was queried. The protected destructor prevents
// deletion through this type.
class NodeAccess {
 public:
  virtual DocumentContent* Content() const = 0;
  virtual pugi::xml_node Node() const = 0;

 protected:
  ~NodeAccess() = default;
};

// Runs one DOM operation; exceptions become status codes.
template <class Operation>
HRESULT Guarded(Operation&& operation) noexcept {
  // The function is noexcept, so an exception that got past these handlers would end the process.
  // Callers set their outputs to null beforehand, because an exception leaves them as they are.
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const ZrBase::Message&) {
    return E_INVALIDARG;  // text that cannot be converted
  } catch (...) {
    return E_FAIL;
  }
}

// Detach gives the string up, so the caller of the interface method owns it.
HRESULT HandOutText(std::u16string_view text, BSTR* out) {
  *out = ZrCOM::Bstr(text).Detach();
  return S_OK;
}

// Kinds without a name of their own get the fixed DOM names; elements, among others, use the
// stored one.
std::u16string NameOf(const pugi::xml_node& node) {
  switch (node.type()) {
    case pugi::node_document: return u"#document";
    case pugi::node_pcdata: return u"#text";
    case pugi::node_cdata: return u"#cdata-section";
    case pugi::node_comment: return u"#comment";
    default: return ZrBase::UTF8ToWideChar(node.name());
  }
}

DOMNodeType TypeOf(const pugi::xml_node& node) {
  switch (node.type()) {
    case pugi::node_document: return NODE_DOCUMENT;
    case pugi::node_element: return NODE_ELEMENT;
    case pugi::node_pcdata: return NODE_TEXT;
    case pugi::node_cdata: return NODE_CDATA_SECTION;
    case pugi::node_comment: return NODE_COMMENT;
    case pugi::node_pi: return NODE_PROCESSING_INSTRUCTION;
    default: return NODE_INVALID;
  }
}

// A name given by a caller, checked and converted.
bool ToXmlName(BSTR name, std::string& utf8) {
  const std::u16string_view text = ZrCOM::BstrView(name);
  if (!ZrXml::IsXmlName(text)) return false;
  utf8 = ZrBase::WideCharToUTF8(text);
  return true;
}

// Working byte by byte is correct for UTF-8, because the bytes of a multi-byte character are 0x80
// or above and match no case here.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\'': out += attribute ? "&apos;" : "'"; break;
      // Written as references so that a reader's normalisation keeps them.
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      // A reader turns a literal carriage return into a line feed in text as well, so it is a
      // reference in both places.
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
}

// The node and its descendants as XML (UTF-8), without recursion. Every
// markup character and quote in attribute values and text is escaped.
void Serialize(pugi::xml_node top, std::string& out) {
  struct Step {
    pugi::xml_node node;
    bool close;
  };
  // The pending work lies on the heap, so a deeply nested document cannot exhaust the call stack.
  std::vector<Step> steps{{top, false}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    const pugi::xml_node node = step.node;
    if (step.close) {
      out.append("</").append(node.name()).append(">");
      continue;
    }
    switch (node.type()) {
      case pugi::node_element:
        out.append("<").append(node.name());
        for (const pugi::xml_attribute& attribute : node.attributes()) {
          out.append(" ").append(attribute.name()).append("=\"");
          AppendEscaped(out, attribute.value(), true);
          out.append("\"");
        }
        // An element without children takes the short form, so <a></a> is written as <a/>.
        if (!node.first_child()) {
          out.append("/>");
          break;
        }
        out.append(">");
        // The end tag is pushed first and the children from last to first, so they come off the
        // stack in document order with the end tag after them. For <a><b/><c/></a> the pushes are
        // close a, c, b.
        steps.push_back({node, true});
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
          steps.push_back({child, false});
        }
        break;
      case pugi::node_pcdata: AppendEscaped(out, node.value(), false); break;
      // Written without escaping: the parser ends a section at the first "]]>", so the value
      // cannot contain one.
      case pugi::node_cdata: out.append("<![CDATA[").append(node.value()).append("]]>"); break;
      case pugi::node_comment: out.append("<!--").append(node.value()).append("-->"); break;
      default: break;
    }
  }
}

// Whether a parsed tree uses only names and characters XML allows (the
// parser is lenient with both).
class ConformanceCheck : public pugi::xml_tree_walker {
 public:
  // Assigning and returning false in one expression records the verdict and also stops the walk,
  // since pugixml ends a traversal at the first false.
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_element) {
      if (!NameIsXml(node.name())) return ok_ = false;
      // The views point into the tree, which does not change during the walk.
      std::set<std::string_view> names;
      for (const pugi::xml_attribute& attribute : node.attributes()) {
        if (!NameIsXml(attribute.name()) || !TextIsXml(attribute.value())) return ok_ = false;
        if (!names.insert(attribute.name()).second) return ok_ = false;  // the parser lets duplicates pass
      }
    } else if (!TextIsXml(node.value())) {
      return ok_ = false;
    } else if (node.type() == pugi::node_comment) {
      // The parser lets "--" inside a comment pass; it could not be written back.
      const std::string_view text = node.value();
      // A comment text of "a-" would be written as <!--a--->, which XML forbids just like an inner
      // "--".
      if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-')) return ok_ = false;
    }
    return true;
  }
  bool ok() const { return ok_; }

 private:
  static bool NameIsXml(const char* name) { return ZrXml::IsXmlName(ZrBase::UTF8ToWideChar(name)); }
  static bool TextIsXml(const char* text) { return ZrXml::IsXmlText(ZrBase::UTF8ToWideChar(text)); }
  bool ok_ = true;
};

class DocumentObject;

// The node operations, shared by the document and by the node objects.
template <class Interface>
class NodeObjectBase : public IDispatchImpl<Interface>, public NodeAccess {
 public:
  ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    // The ordering makes the writes of other threads visible to the one that deletes. The result
    // is kept in a local because the object may be gone at the return.
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT get_nodeName(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return Guarded([&] { return HandOutText(NameOf(Node()), name); });
  }
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (type == nullptr) return E_POINTER;
    *type = TypeOf(Node());
    return S_OK;
  }
  HRESULT get_parentNode(IXMLDOMNode** parent) override;
  HRESULT get_firstChild(IXMLDOMNode** child) override {
    if (child == nullptr) return E_POINTER;
    *child = nullptr;
    pugi::xml_node first = Node().first_child();
    // Only the document node can have the holder as a child, and it stays in front because
    // additions go to the end.
    if (first == Content()->unattached) first = first.next_sibling();
    return Guarded([&] { return Wrap(first, child); });
  }
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override {
    if (sibling == nullptr) return E_POINTER;
    *sibling = nullptr;
    const pugi::xml_node node = Node();
    // Elements not yet appended are neighbours under the holder; that order means nothing to
    // callers and is not shown.
    if (node.parent() == Content()->unattached) return S_FALSE;
    return Guarded([&] { return Wrap(node.next_sibling(), sibling); });
  }
  HRESULT get_xml(BSTR* xml) override {
    if (xml == nullptr) return E_POINTER;
    *xml = nullptr;
    return Guarded([&] {
      std::string text;
      const pugi::xml_node node = Node();
      // The document node contains the holder, so its children are written one by one, with
      // nothing between them.
      if (node.type() == pugi::node_document) {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
          if (child != Content()->unattached) Serialize(child, text);
        }
      } else {
        Serialize(node, text);
      }
      return HandOutText(ZrBase::UTF8ToWideChar(text), xml);
    });
  }
  HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override;

 protected:
  NodeObjectBase() = default;
  virtual ~NodeObjectBase() = default;

  // IUnknown, IDispatch and the node interface give one and the same pointer, which keeps COM's
  // identity rule: two objects are the same when their IUnknown pointers are equal.
  HRESULT AnswerCommon(REFIID riid, void** object) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_OF<IXMLDOMNode>()) {
      *object = static_cast<IXMLDOMNode*>(this);
    } else if (riid == kNodeAccessIid) {
      *object = static_cast<NodeAccess*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  virtual const std::shared_ptr<DocumentContent>& SharedContent() const = 0;
  // The document object: the one that created this node, or this document.
  virtual DocumentObject* Document() const = 0;
  // The document, while it still holds this node's content (a reload gives
  // it new content).
  DocumentObject* CurrentDocument() const;
  // A new node object for `node` (null, S_FALSE, for an empty handle); the
  // document node reached as a parent is the document object.
  HRESULT Wrap(pugi::xml_node node, IXMLDOMNode** out) const;

 private:
  // Starts at 1 for the creator, so a new object is handed out without AddRef.
  std::atomic<ULONG> references_{1};
};

class DocumentObject final : public NodeObjectBase<IXMLDOMDocument> {
 public:
  // A new document has content from the start, so createElement works before any loadXML.
  DocumentObject() : content_(std::make_shared<DocumentContent>()) { content_->AddUnattachedHolder(); }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_OF<IXMLDOMDocument>()) {
      *object = static_cast<IXMLDOMDocument*>(this);
      AddRef();
      return S_OK;
    }
    return AnswerCommon(riid, object);
  }

  HRESULT get_ownerDocument(IXMLDOMDocument** document) override {
    if (document == nullptr) return E_POINTER;
    *document = nullptr;
    return S_FALSE;
  }

  HRESULT get_documentElement(IXMLDOMElement** element) override {
    if (element == nullptr) return E_POINTER;
    *element = nullptr;
    return Guarded([&] {
      ComPtr<IXMLDOMNode> node;
      const HRESULT hr = Wrap(RootElement(), node.Receive());
      // S_FALSE leaves here too, with null for a document without a root. The cast below holds
      // because Wrap makes a NodeObject for an element, and that class implements IXMLDOMElement.
      if (hr != S_OK) return hr;
      *element = static_cast<IXMLDOMElement*>(node.Detach());
      return S_OK;
    });
  }

  HRESULT loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) override {
    if (isSuccessful == nullptr) return E_POINTER;
    *isSuccessful = VARIANT_FALSE;
    return Guarded([&] {
      // The new tree is built aside. An exception before the assignment leaves the old document in
      // place, whereas refused text replaces it with an empty one and returns S_FALSE.
      auto content = std::make_shared<DocumentContent>();
      const bool parsed = Parse(ZrCOM::BstrView(xml), content->tree);
      // A refused parse can leave nodes behind, for instance when the text parsed but failed the
      // later checks.
      if (!parsed) content->tree.reset();
      content->AddUnattachedHolder();
      // Node objects that share the old content keep it alive; from here on CurrentDocument gives
      // null for them.
      content_ = std::move(content);
      if (!parsed) return S_FALSE;
      *isSuccessful = VARIANT_TRUE;
      return S_OK;
    });
  }

  HRESULT createElement(BSTR tagName, IXMLDOMElement** element) override {
    if (element == nullptr) return E_POINTER;
    *element = nullptr;
    return Guarded([&] {
      std::string name;
      if (!ToXmlName(tagName, name)) return E_INVALIDARG;
      // A pugixml node has to belong to a tree, so the element starts under the holder. The caller
      // places it with appendChild.
      pugi::xml_node node = content_->unattached.append_child(pugi::node_element);
      if (!node || !node.set_name(name.c_str())) return E_OUTOFMEMORY;
      ComPtr<IXMLDOMNode> wrapped;
      const HRESULT hr = Wrap(node, wrapped.Receive());
      if (FAILED(hr)) return hr;
      *element = static_cast<IXMLDOMElement*>(wrapped.Detach());
      return S_OK;
    });
  }

  DocumentContent* Content() const override { return content_.get(); }
  // The conversion copies only the node handle, not the tree.
  pugi::xml_node Node() const override { return content_->tree; }

  pugi::xml_node RootElement() const {
    for (pugi::xml_node child = content_->tree.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element && child != content_->unattached) return child;
    }
    return {};
  }

 protected:
  const std::shared_ptr<DocumentContent>& SharedContent() const override { return content_; }
  DocumentObject* Document() const override { return const_cast<DocumentObject*>(this); }

 private:
  // Well-formed text with exactly one root element and nothing but comments
  // beside it. The parser runs in fragment mode so that text beside the root
  // is kept, and refused here, instead of dropped.
  static bool Parse(std::u16string_view text, pugi::xml_document& tree) {
    std::string utf8;
    try {
      // Text that cannot be converted counts as malformed XML, so loadXML answers S_FALSE instead
      // of the E_INVALIDARG that Guarded would give.
      utf8 = ZrBase::WideCharToUTF8(text);
    } catch (const ZrBase::Message&) {
      return false;
    }
    // load_buffer copies its input, so the tree does not depend on `utf8` after the return.
    const pugi::xml_parse_result result =
        tree.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_comments | pugi::parse_fragment,
                        pugi::encoding_utf8);
    if (!result) return false;
    // The count relies on loadXML adding the holder only after Parse, as the holder is an element
    // too.
    int elements = 0;
    for (pugi::xml_node child = tree.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) {
        ++elements;
      } else if (child.type() != pugi::node_comment) {
        // In <a/>x the x is a text node and is refused here. Blanks and line breaks around the
        // root make no node, because parse_default drops text that is only whitespace.
        return false;
      }
    }
    // Fragment mode accepts empty text and <a/><b/> alike, so both are refused here, with 0 and 2
    // elements.
    if (elements != 1) return false;
    ConformanceCheck check;
    tree.traverse(check);
    return check.ok();
  }

  std::shared_ptr<DocumentContent> content_;
};

// Stands for any node below the document, not only for elements, although it implements the
// element interface. QueryInterface offers that interface for elements alone.
class NodeObject final : public NodeObjectBase<IXMLDOMElement> {
 public:
  NodeObject(std::shared_ptr<DocumentContent> content, pugi::xml_node node, DocumentObject* owner)
      : content_(std::move(content)), node_(node), owner_(owner) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_OF<IXMLDOMElement>()) {
      if (node_.type() != pugi::node_element) return E_NOINTERFACE;
      *object = static_cast<IXMLDOMElement*>(this);
      AddRef();
      return S_OK;
    }
    return AnswerCommon(riid, object);
  }

  HRESULT get_ownerDocument(IXMLDOMDocument** document) override {
    if (document == nullptr) return E_POINTER;
    *document = nullptr;
    DocumentObject* owner = CurrentDocument();
    // A node from before a reload has no owner to show, even though it still holds a reference to
    // the document object.
    if (owner == nullptr) return S_FALSE;
    owner->AddRef();
    *document = owner;
    return S_OK;
  }

  HRESULT get_tagName(BSTR* name) override { return get_nodeName(name); }

  HRESULT getAttribute(BSTR name, VARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    VariantInit(value);
    // Set before the lookup so that a missing attribute gives VT_NULL with S_FALSE, while an empty
    // one gives an empty string with S_OK.
    value->vt = VT_NULL;
    return Guarded([&] {
      std::string key;
      if (!ToXmlName(name, key)) return E_INVALIDARG;
      const pugi::xml_attribute attribute = node_.attribute(key.c_str());
      if (!attribute) return S_FALSE;
      ZrCOM::Variant text(ZrBase::UTF8ToWideChar(attribute.value()));
      text.Detach(value);
      return S_OK;
    });
  }

  HRESULT setAttribute(BSTR name, VARIANT value) override {
    return Guarded([&] {
      std::string key;
      if (!ToXmlName(name, key)) return E_INVALIDARG;
      // Declared outside the branch because `text` may point into it until the conversion to UTF-8
      // below. A VT_I4 of 5, for example, is stored as "5".
      ZrCOM::Variant converted;
      std::u16string_view text;
      if (value.vt == VT_BSTR) {
        text = ZrCOM::BstrView(value.bstrVal);
      } else {
        const HRESULT hr = VariantChangeType(&converted.Get(), &value, 0, VT_BSTR);
        if (FAILED(hr)) return hr;
        text = ZrCOM::BstrView(converted.Get().bstrVal);
      }
      const std::string utf8 = ZrBase::WideCharToUTF8(ZrXml::ToXmlText(text));
      pugi::xml_attribute attribute = node_.attribute(key.c_str());
      // An existing attribute keeps its place and gets the new value; a new one goes to the end.
      if (!attribute) attribute = node_.append_attribute(key.c_str());
      if (!attribute || !attribute.set_value(utf8.c_str())) return E_OUTOFMEMORY;
      return S_OK;
    });
  }

  DocumentContent* Content() const override { return content_.get(); }
  pugi::xml_node Node() const override { return node_; }

 protected:
  const std::shared_ptr<DocumentContent>& SharedContent() const override { return content_; }
  DocumentObject* Document() const override { return owner_.Get(); }

 private:
  // Keeps the tree behind `node_` alive, even when the document has moved on to another one.
  std::shared_ptr<DocumentContent> content_;
  pugi::xml_node node_;
  // Keeps the document object alive for CurrentDocument. The document holds no node objects, so
  // this makes no reference cycle.
  ComPtr<DocumentObject> owner_;
};

// Compares addresses, which is reliable because this object keeps its own content alive and the
// address cannot be reused meanwhile. The document itself always matches.
template <class Interface>
DocumentObject* NodeObjectBase<Interface>::CurrentDocument() const {
  DocumentObject* document = Document();
  return document->Content() == Content() ? document : nullptr;
}

template <class Interface>
HRESULT NodeObjectBase<Interface>::Wrap(pugi::xml_node node, IXMLDOMNode** out) const {
  *out = nullptr;
  // Apart from the document node, every call makes a new object, so two ways to the same node give
  // different interface pointers.
  if (!node) return S_FALSE;
  if (node == Content()->tree) {
    DocumentObject* document = CurrentDocument();
    // A top-level node from before a reload reaches this point: its old document node has no
    // object any more, so it appears to have no parent.
    if (document == nullptr) return S_FALSE;
    document->AddRef();
    *out = document;
    return S_OK;
  }
  *out = new NodeObject(SharedContent(), node, Document());
  return S_OK;
}

template <class Interface>
HRESULT NodeObjectBase<Interface>::get_parentNode(IXMLDOMNode** parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = nullptr;
  const pugi::xml_node up = Node().parent();
  // An element still under the holder appears to have no parent.
  if (!up || up == Content()->unattached) return S_FALSE;
  return Guarded([&] { return Wrap(up, parent); });
}

// Moves a node within one tree, whether it was just created or already has a place. The checks
// come before the move, so a refused call changes nothing.
template <class Interface>
HRESULT NodeObjectBase<Interface>::appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) {
  if (outNewChild != nullptr) *outNewChild = nullptr;
  if (newChild == nullptr) return E_INVALIDARG;
  void* access = nullptr;
  // The query doubles as a type test, since a foreign object is expected not to know this
  // identifier.
  if (FAILED(newChild->QueryInterface(kNodeAccessIid, &access)) || access == nullptr) return E_INVALIDARG;
  const NodeAccess& child = *static_cast<NodeAccess*>(access);
  DocumentContent* const content = child.Content();
  const pugi::xml_node moved = child.Node();
  // The caller's own reference keeps the object alive, and content and node were read before this.
  newChild->Release();  // the reference the query added
  // append_move works only inside one tree, so nodes of another document, or from before a reload,
  // are refused.
  if (content != Content()) return E_INVALIDARG;

  const pugi::xml_node parent = Node();
  if (moved.type() == pugi::node_document) return E_INVALIDARG;
  if (parent.type() != pugi::node_element && parent.type() != pugi::node_document) return E_INVALIDARG;
  // Only a node with children can be an ancestor of another one.
  if (moved == parent) return E_INVALIDARG;
  if (moved.first_child()) {
    // Climbs from the new parent to the document node. With <a><b/></a>, appending a to b meets a
    // on the way up and is refused, as it would cut both off in a loop.
    for (pugi::xml_node up = parent; up; up = up.parent()) {
      if (up == moved) return E_INVALIDARG;
    }
  }
  if (parent.type() == pugi::node_document) {
    if (moved.type() == pugi::node_element) {
      // A second root is refused. Skipping `moved` lets the present root be appended again, which
      // puts it behind the comments that followed it.
      for (pugi::xml_node existing = parent.first_child(); existing; existing = existing.next_sibling()) {
        if (existing.type() == pugi::node_element && existing != content->unattached && existing != moved) {
          return E_INVALIDARG;
        }
      }
    } else if (moved.type() != pugi::node_comment && moved.type() != pugi::node_pi) {
      // Text and CDATA cannot stand beside the root in well-formed XML.
      return E_INVALIDARG;
    }
  }
  // The move relinks the node itself, so existing node objects for it and its descendants stay
  // valid.
  if (!pugi::xml_node(parent).append_move(moved)) return E_FAIL;
  if (outNewChild != nullptr) {
    // The caller gets back the object it passed in, with a reference of its own.
    newChild->AddRef();
    *outNewChild = newChild;
  }
  return S_OK;
}

}  // namespace

HRESULT CreateXMLDOMDocument(IXMLDOMDocument** document) {
  if (document == nullptr) return E_POINTER;
  *document = nullptr;
  // The constructor allocates the tree and its holder; if that fails, the output stays null.
  return Guarded([&] {
    *document = new DocumentObject();
    return S_OK;
  });
}
