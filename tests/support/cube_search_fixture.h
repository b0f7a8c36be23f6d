// What the search and bulk tests share: the pool-operation manager with its
// object source wired (so that definitions are checked), cubes that are in
// the pool and in the name list, and requests given as XML text, read back
// from the elements the manager hands out.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/admin/cube_search_request.h"
#include "CubeServer/admin/cube_search_walk.h"
#include "platform/base/guid_text.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom.h"
#include "platform/xml/xml_dom_helpers.h"
#include "tests/support/pool_ops_fixture.h"

namespace CubeSearchTest {

using namespace PoolOpsTest;
using ZrCOM::Bstr;
using ZrCOM::ComPtr;

inline std::u16string Text(std::string_view utf8) { return ZrBase::UTF8ToWideChar(utf8); }
inline std::string Utf8(std::u16string_view text) { return ZrBase::WideCharToUTF8(text); }
inline std::string GuidText(const GUID& id) { return Utf8(ZrBase::Guid2String(id)); }

// A request loaded into a document of its own.
struct Request {
  ComPtr<IXMLDOMDocument> document;
  ComPtr<IXMLDOMElement> root;
};

inline Request Load(const std::string& xml) {
  Request request;
  EXPECT_EQ(CreateXMLDOMDocument(request.document.Receive()), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(request.document->loadXML(Bstr(Text(xml)).Get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << xml;
  EXPECT_EQ(request.document->get_documentElement(request.root.Receive()), S_OK);
  return request;
}

inline ComPtr<IXMLDOMElement> AsElement(IUnknown* object) {
  ComPtr<IXMLDOMElement> element;
  if (object != nullptr) ComPtr<IUnknown>(object).As(&element);
  return element;
}

inline std::string NameOfNode(IXMLDOMNode* node) {
  Bstr name;
  node->get_nodeName(name.Receive());
  return Utf8(name.View());
}

// The attribute's text ("" when absent).
inline std::string Attribute(IUnknown* element, const char16_t* name) {
  std::u16string text;
  ZrXml::GetAttributeText(element, name, text);
  return Utf8(text);
}

// The element children in order.
inline std::vector<ComPtr<IXMLDOMElement>> Children(IXMLDOMNode* parent) {
  std::vector<ComPtr<IXMLDOMElement>> children;
  ComPtr<IXMLDOMNode> node;
  parent->get_firstChild(node.Receive());
  while (node) {
    if (ComPtr<IXMLDOMElement> element = AsElement(node.Get())) children.push_back(element);
    ComPtr<IXMLDOMNode> next;
    node->get_nextSibling(next.Receive());
    node = next;
  }
  return children;
}

// What one search handed out.
struct SearchAnswer {
  Request request;  // the document the answers belong to
  HRESULT result = E_FAIL;
  LONG count = -1;
  ComPtr<IXMLDOMElement> list;  // "cis"
  ComPtr<IXMLDOMElement> tree;  // the count tree

  // The "cname" of every "cui", in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (!list) return names;
    for (const auto& cui : Children(list.Get())) names.push_back(Attribute(cui.Get(), u"cname"));
    return names;
  }
};

// What one bulk request handed out: "cuis" or "fcbs".
struct BulkAnswer {
  Request request;
  HRESULT result = E_FAIL;
  ComPtr<IXMLDOMElement> element;

  std::string Name() const { return element ? NameOfNode(element.Get()) : ""; }
};

class SearchFixture : public PoolOpsFixture {
 protected:
  SearchFixture() { manager->objectSource_ = ZrCOM::ComPtr<ICLYRObjectSource>(environment.ObjectSource()); }

  // Pooled and listed by name, as a published cube is.
  ZrBase::SmartPtrI<CubeInfo> AddListed(const CubeSpec& spec) {
    ZrBase::SmartPtrI<CubeInfo> entry = Add(spec);
    EXPECT_TRUE(manager->cubeNames_.Insert(NameOf(spec.n), entry.Get(), false));
    return entry;
  }
  void AddListed(uint32_t from, uint32_t to) {
    for (uint32_t n = from; n <= to; ++n) AddListed(Cube(n));
  }

  SearchAnswer Search(const std::string& xml) {
    SearchAnswer answer;
    answer.request = Load(xml);
    const Request& request = answer.request;
    ComPtr<IDispatch> list;
    ComPtr<IDispatch> tree;
    answer.result = manager->SearchCubeInfos(request.document.Get(), request.root.Get(), 0, list.Receive(),
                                              tree.Receive(), &answer.count);
    answer.list = AsElement(list.Get());
    answer.tree = AsElement(tree.Get());
    return answer;
  }

  BulkAnswer Bulk(const std::string& xml) {
    BulkAnswer answer;
    answer.request = Load(xml);
    ComPtr<IDispatch> out;
    answer.result =
        manager->BulkCubeOp(answer.request.document.Get(), answer.request.root.Get(), 0, out.Receive());
    answer.element = AsElement(out.Get());
    return answer;
  }

  std::vector<uint32_t> Pooled(uint32_t from, uint32_t to) {
    std::vector<uint32_t> pooled;
    for (uint32_t n = from; n <= to; ++n) {
      if (InPool(*manager.Get(), n)) pooled.push_back(n);
    }
    return pooled;
  }

  static std::string Id(uint32_t n) { return GuidText(CubeIdOf(n)); }
};

}  // namespace CubeSearchTest
