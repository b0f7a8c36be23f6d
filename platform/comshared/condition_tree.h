// ZrCOMShared::Tree: counts of search hits grouped by field values, one tree
// level per field. The root counts every hit; a child counts the hits that
// share the values on the path to it. Children are ordered by their values
// (CFieldValue::operator<).
//
// XML form (WriteToXml), an element made in the caller's document and not
// appended to any node:
//
//   <ctree pgd="project GUID text" cn="5">
//     <cnode field="7" v="2" cn="3">
//       <cnode field="5" v="Sales" cn="2"/> ...
//     </cnode> ...
//   </ctree>
//
// "field" and "v" are written as a filter element reads them, so a node can
// be turned into an equality filter; "v" is CFieldValue::ToText ("" for a
// field without a value).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/comshared/condition.h"
#include "platform/xml/xml_dom.h"

namespace ZrCOMShared {

class TreeNode {
 public:
  using Children = std::map<CFieldValue, std::unique_ptr<TreeNode>>;

  TreeNode() = default;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;
  // Frees deep trees without deep recursion.
  ~TreeNode();

  int32_t Count() const { return count_; }
  void AddOne() { ++count_; }
  // The field of this node's level; -1 for the root.
  int32_t Field() const { return field_; }
  // The child under an equal value, or a new one (count 0) of the level's
  // field under `value`.
  TreeNode& Child(int32_t field, CFieldValue value);
  // Null until the first child was made.
  const Children* GetChildren() const { return children_.get(); }

 private:
  int32_t count_ = 0;
  int32_t field_ = -1;
  std::unique_ptr<Children> children_;
};

class Tree : public TreeNode {
 public:
  explicit Tree(const GUID& project) : project_(project) {}

  const GUID& Project() const { return project_; }

  // Writes the tree as above; *node receives the "ctree" element. The first
  // failing DOM call ends the write with its code (*node stays null).
  HRESULT WriteToXml(IXMLDOMDocument* document, std::u16string_view projectGuidText, IXMLDOMNode** node) const;

 private:
  GUID project_;
};

}  // namespace ZrCOMShared
