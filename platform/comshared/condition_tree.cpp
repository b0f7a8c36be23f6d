/*
 * Grows a tree of hit counts keyed by field values, tears it down and writes it out as XML
 * elements. Child only finds or makes a node and leaves the counts alone, so the caller must call
 * AddOne on the root and on each node along a hit's path. Teardown and writing both use an
 * explicit pending list, so the depth of the tree does not consume call stack.
 */
#include "platform/comshared/condition_tree.h"

#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom_helpers.h"

namespace ZrCOMShared {

using ZrCOM::ComPtr;

TreeNode::~TreeNode() {
  // Children are moved out before they die, so every destructor below this
  // one finds an empty map.
  std::vector<std::unique_ptr<TreeNode>> pending;
  auto takeChildren = [&pending](TreeNode& node) {
    if (!node.children_) return;
    for (auto& entry : *node.children_) pending.push_back(std::move(entry.second));
    node.children_.reset();
  };
  takeChildren(*this);
  // Each node loses its children to the list before it is destroyed at the end of the pass.
  while (!pending.empty()) {
    std::unique_ptr<TreeNode> node = std::move(pending.back());
    pending.pop_back();
    takeChildren(*node);
  }
}

// The lookup ignores the field number, so siblings should all belong to one field; an existing
// child keeps the field it was made with. The returned reference survives later insertions,
// because the node is held by pointer.
TreeNode& TreeNode::Child(int32_t field, CFieldValue value) {
  if (!children_) children_ = std::make_unique<Children>();
  auto found = children_->find(value);
  if (found == children_->end()) {
    auto child = std::make_unique<TreeNode>();
    child->field_ = field;
    found = children_->emplace(std::move(value), std::move(child)).first;
  }
  return *found->second;
}

HRESULT Tree::WriteToXml(IXMLDOMDocument* document, std::u16string_view projectGuidText, IXMLDOMNode** node) const {
  if (node == nullptr) return E_POINTER;
  *node = nullptr;

  ComPtr<IXMLDOMElement> root;
  HRESULT hr = ZrXml::CreateElement(document, u"ctree", root.Receive());
  if (FAILED(hr)) return hr;
  hr = ZrXml::SetTextAttribute(root.Get(), u"pgd", projectGuidText);
  if (FAILED(hr)) return hr;
  hr = ZrXml::SetInt32Attribute(root.Get(), u"cn", Count());
  if (FAILED(hr)) return hr;

  // Depth first without recursion: each pending item is a tree node whose
  // children are still to be written under its element.
  struct Pending {
    const TreeNode* node;
    ComPtr<IXMLDOMElement> element;
  };
  std::vector<Pending> pending;
  pending.push_back({this, root});
  while (!pending.empty()) {
    Pending current = std::move(pending.back());
    pending.pop_back();
    const Children* children = current.node->GetChildren();
    if (children == nullptr) continue;
    // Siblings are appended here in value order. The list is worked off last in, first out, but
    // that only changes when a subtree is filled, not where its elements stand.
    for (const auto& [value, child] : *children) {
      ComPtr<IXMLDOMNode> appended;
      hr = ZrXml::AppendChildElement(document, current.element.Get(), u"cnode", appended.Receive());
      if (FAILED(hr)) return hr;
      ComPtr<IXMLDOMElement> element;
      hr = ZrXml::AsElement(appended.Get(), element.Receive());
      if (FAILED(hr)) return hr;
      hr = ZrXml::SetInt32Attribute(element.Get(), u"field", child->Field());
      if (FAILED(hr)) return hr;
      hr = ZrXml::SetTextAttribute(element.Get(), u"v", value.ToText());
      if (FAILED(hr)) return hr;
      hr = ZrXml::SetInt32Attribute(element.Get(), u"cn", child->Count());
      if (FAILED(hr)) return hr;
      pending.push_back({child.get(), element});
    }
  }
  *node = root.Detach();
  return S_OK;
}

}  // namespace ZrCOMShared
