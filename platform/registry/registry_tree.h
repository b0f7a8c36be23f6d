// ZrRegistry::Tree: the content of a registry store in memory, without I/O.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace ZrRegistry {

// The name under which a key or value is found: ASCII letters folded to lower case.
std::u16string FoldName(std::u16string_view name);

// Splits a backslash path into key names. An empty path is the key itself.
// Throws kErrorInvalidPath for an empty name (leading, trailing or doubled
// backslash) or a name with a control character.
std::vector<std::u16string> SplitKeyPath(std::u16string_view path);

class KeyNode {
 public:
  explicit KeyNode(std::u16string name = {}) : name_(std::move(name)) {}
  KeyNode(const KeyNode& other);
  KeyNode& operator=(const KeyNode& other);

  const std::u16string& Name() const { return name_; }

  const KeyNode* FindSubKey(std::u16string_view name) const;
  KeyNode* FindSubKey(std::u16string_view name);
  KeyNode& GetOrAddSubKey(std::u16string_view name);
  bool RemoveSubKey(std::u16string_view name);

  const Value* FindValue(std::u16string_view name) const;
  void SetValue(std::u16string_view name, Value value);
  bool RemoveValue(std::u16string_view name);

  bool IsEmpty() const { return subKeys_.empty() && values_.empty(); }
  // Names as created, in folded-name order.
  std::vector<std::u16string> SubKeyNames() const;
  std::vector<std::u16string> ValueNames() const;
  // Visits sub-keys and values in folded-name order.
  template <class Visit>
  void ForEachSubKey(Visit visit) const {
    for (const auto& [folded, node] : subKeys_) visit(*node);
  }
  template <class Visit>
  void ForEachValue(Visit visit) const {
    for (const auto& [folded, named] : values_) visit(named.name, named.value);
  }

 private:
  struct NamedValue {
    std::u16string name;
    Value value;
  };
  std::u16string name_;
  std::map<std::u16string, std::unique_ptr<KeyNode>> subKeys_;  // by folded name
  std::map<std::u16string, NamedValue> values_;                 // by folded name
};

class Tree {
 public:
  const KeyNode& Root(RootHives root) const;
  KeyNode& Root(RootHives root);

  // Null when a key of the path is missing.
  const KeyNode* Find(RootHives root, const std::vector<std::u16string>& path) const;
  KeyNode* Find(RootHives root, const std::vector<std::u16string>& path);
  KeyNode& FindOrCreate(RootHives root, const std::vector<std::u16string>& path);
  // Removes the key and everything under it; the root itself cannot be removed.
  bool Remove(RootHives root, const std::vector<std::u16string>& path);

  bool IsEmpty() const;

 private:
  KeyNode roots_[4];
};

// Throws kErrorInvalidPath for an unknown root.
size_t RootIndex(RootHives root);

// Throws ZrBase::MessageException in the Win32 domain with `id` and `text`.
[[noreturn]] void ThrowError(uint32_t id, std::u16string text);

}  // namespace ZrRegistry
