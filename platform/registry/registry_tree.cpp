/*
 * Holds the registry content in memory as nodes under four fixed roots, each node owning its
 * sub-keys and values. Both are filed under the folded name with the original spelling kept beside
 * it, so each lookup, insertion and removal has to go through FoldName. Tree methods walk a path
 * already split into names, one node per name, and an empty path means the root itself. Nothing
 * here locks.
 */
#include "platform/registry/registry_tree.h"

#include "platform/base/message.h"

namespace ZrRegistry {

// Must not return: LineParser::Fail is declared [[noreturn]] and ends with this call.
void ThrowError(uint32_t id, std::u16string text) {
  throw ZrBase::MessageException(ZrBase::Message(ZrBase::MESSAGE_DOMAIN_WIN32_API, id, std::move(text)));
}

// Folds A to Z alone; other letters, such as accented ones, stay distinct by case.
std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return folded;
}

std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
  std::vector<std::u16string> names;
  if (path.empty()) return names;
  size_t start = 0;
  while (true) {
    const size_t end = path.find(u'\\', start);
    const std::u16string_view name = path.substr(start, end == std::u16string_view::npos ? path.npos : end - start);
    // Catches a leading, trailing or doubled backslash: "a\" leaves start at the end of the path,
    // so the second name is empty. A wholly empty path returned earlier with no names.
    if (name.empty()) ThrowError(kErrorInvalidPath, u"Registry key path has an empty key name");
    for (char16_t unit : name) {
      if (unit < 0x20) ThrowError(kErrorInvalidPath, u"Registry key name contains a control character");
    }
    names.emplace_back(name);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return names;
}

// Sub-keys are held by unique_ptr, so they are cloned recursively; the copy shares no node with
// the original and can be changed independently.
KeyNode::KeyNode(const KeyNode& other) : name_(other.name_), values_(other.values_) {
  for (const auto& [folded, node] : other.subKeys_) subKeys_.emplace(folded, std::make_unique<KeyNode>(*node));
}

KeyNode& KeyNode::operator=(const KeyNode& other) {
  if (this != &other) {
    // Copying before anything is replaced allows assignment from a node inside this one's own
    // subtree, which the moves below destroy.
    KeyNode copy(other);
    name_ = std::move(copy.name_);
    subKeys_ = std::move(copy.subKeys_);
    values_ = std::move(copy.values_);
  }
  return *this;
}

const KeyNode* KeyNode::FindSubKey(std::u16string_view name) const {
  auto it = subKeys_.find(FoldName(name));
  return it == subKeys_.end() ? nullptr : it->second.get();
}

KeyNode* KeyNode::FindSubKey(std::u16string_view name) {
  return const_cast<KeyNode*>(static_cast<const KeyNode*>(this)->FindSubKey(name));
}

KeyNode& KeyNode::GetOrAddSubKey(std::u16string_view name) {
  // The subscript inserts a null slot for a new name, filled on the next line. An existing key
  // keeps its first spelling.
  auto& slot = subKeys_[FoldName(name)];
  if (!slot) slot = std::make_unique<KeyNode>(std::u16string(name));
  return *slot;
}

bool KeyNode::RemoveSubKey(std::u16string_view name) { return subKeys_.erase(FoldName(name)) != 0; }

const Value* KeyNode::FindValue(std::u16string_view name) const {
  auto it = values_.find(FoldName(name));
  return it == values_.end() ? nullptr : &it->second.value;
}

void KeyNode::SetValue(std::u16string_view name, Value value) {
  // Does nothing when the name exists, so after setting "Timeout" and then "TIMEOUT" the value is
  // new and the name is still "Timeout".
  auto [it, added] = values_.try_emplace(FoldName(name), NamedValue{std::u16string(name), Value{}});
  it->second.value = std::move(value);
}

bool KeyNode::RemoveValue(std::u16string_view name) { return values_.erase(FoldName(name)) != 0; }

std::vector<std::u16string> KeyNode::SubKeyNames() const {
  std::vector<std::u16string> names;
  for (const auto& [folded, node] : subKeys_) names.push_back(node->Name());
  return names;
}

std::vector<std::u16string> KeyNode::ValueNames() const {
  std::vector<std::u16string> names;
  for (const auto& [folded, named] : values_) names.push_back(named.name);
  return names;
}

// The range check guards the array accesses of both Root overloads against a number cast to
// RootHives.
size_t RootIndex(RootHives root) {
  if (root < ROOT_CLASSES_ROOT || root > ROOT_USERS) ThrowError(kErrorInvalidPath, u"Unknown registry root");
  return static_cast<size_t>(root - ROOT_CLASSES_ROOT);
}

const KeyNode& Tree::Root(RootHives root) const { return roots_[RootIndex(root)]; }

KeyNode& Tree::Root(RootHives root) { return roots_[RootIndex(root)]; }

const KeyNode* Tree::Find(RootHives root, const std::vector<std::u16string>& path) const {
  const KeyNode* node = &Root(root);
  for (const std::u16string& name : path) {
    node = node->FindSubKey(name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

KeyNode* Tree::Find(RootHives root, const std::vector<std::u16string>& path) {
  return const_cast<KeyNode*>(static_cast<const Tree*>(this)->Find(root, path));
}

// Creates missing parents on the way. Names are not checked here; SplitKeyPath does that.
KeyNode& Tree::FindOrCreate(RootHives root, const std::vector<std::u16string>& path) {
  KeyNode* node = &Root(root);
  for (const std::u16string& name : path) node = &node->GetOrAddSubKey(name);
  return *node;
}

bool Tree::Remove(RootHives root, const std::vector<std::u16string>& path) {
  // A root cannot be removed, and path.end() - 1 below needs at least one name.
  if (path.empty()) return false;
  KeyNode* parent = Find(root, std::vector<std::u16string>(path.begin(), path.end() - 1));
  return parent != nullptr && parent->RemoveSubKey(path.back());
}

bool Tree::IsEmpty() const {
  for (const KeyNode& root : roots_) {
    if (!root.IsEmpty()) return false;
  }
  return true;
}

}  // namespace ZrRegistry
