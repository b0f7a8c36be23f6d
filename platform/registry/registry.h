// ZrRegistry: the registry store. Keys form a tree under four root hives and
// are named by backslash paths; key and value names compare without regard to
// ASCII case, as on Windows, and keep the case they were created with. Values
// are typed (string, DWORD, QWORD, binary); the default value of a key has
// the empty name.
//
// The process's store is kept in the INI-style file named by the environment
// variable CUBESERVER_REGISTRY (an absent file is an empty registry; the file
// is created at the first change). Without the variable the store lives in
// memory only. Every change is written at once (temporary file, fsync,
// rename), and a file changed by someone else is read again before the next
// access. A damaged or unreadable file, a failed write and an invalid path
// throw ZrBase::MessageException (domain MESSAGE_DOMAIN_WIN32_API, ids below)
// and change nothing. Thread-safe.
//
//   auto key = ZrRegistry::OpenKeyFromRoot(ZrRegistry::ROOT_LOCAL_MACHINE,
//                                          u"SOFTWARE\\Torvane\\Data Sources\\OrreryServer", false);
//   uint32_t seconds = 0;
//   if (key && key->GetDWORD(u"FileLockTimeout", seconds)) { ... }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ZrRegistry {

enum RootHives : int32_t {
  ROOT_CLASSES_ROOT = 1,
  ROOT_CURRENT_USER = 2,
  ROOT_LOCAL_MACHINE = 3,
  ROOT_USERS = 4,
};

// Message ids of the exceptions.
constexpr uint32_t kErrorInvalidPath = 87;    // an empty or invalid key or value name
constexpr uint32_t kErrorDamaged = 1009;      // the file is not a registry file
constexpr uint32_t kErrorIOFailed = 1016;     // the file could not be read or written
constexpr uint32_t kErrorKeyDeleted = 1018;   // writing to a key that was deleted

enum class ValueType : uint32_t {
  String = 1,
  Binary = 3,
  DWord = 4,
  QWord = 11,
};

struct Value {
  ValueType type = ValueType::String;
  uint64_t number = 0;         // DWord and QWord
  std::u16string text;         // String
  std::vector<uint8_t> bytes;  // Binary

  static Value DWord(uint32_t number) { return {ValueType::DWord, number, {}, {}}; }
  static Value QWord(uint64_t number) { return {ValueType::QWord, number, {}, {}}; }
  static Value String(std::u16string text) { return {ValueType::String, 0, std::move(text), {}}; }
  static Value Binary(std::vector<uint8_t> bytes) { return {ValueType::Binary, 0, {}, std::move(bytes)}; }

  friend bool operator==(const Value&, const Value&) = default;
};

class Tree;
class Store;

// A key of a store, named by its path. It stays usable after the key is
// deleted: reads then find nothing and writes throw kErrorKeyDeleted.
class Key {
 public:
  Key(std::shared_ptr<Store> store, RootHives root, std::vector<std::u16string> path);

  bool Exists() const;
  // False when the value is absent (or, for the typed getters, of another type).
  bool GetValue(std::u16string_view name, Value& value) const;
  bool GetDWORD(std::u16string_view name, uint32_t& value) const;
  bool GetQWORD(std::u16string_view name, uint64_t& value) const;
  bool GetString(std::u16string_view name, std::u16string& value) const;
  bool GetBinary(std::u16string_view name, std::vector<uint8_t>& value) const;
  bool HasValue(std::u16string_view name) const;

  void SetValue(std::u16string_view name, const Value& value);
  void SetDWORD(std::u16string_view name, uint32_t value) { SetValue(name, Value::DWord(value)); }
  void SetQWORD(std::u16string_view name, uint64_t value) { SetValue(name, Value::QWord(value)); }
  void SetString(std::u16string_view name, std::u16string value) { SetValue(name, Value::String(std::move(value))); }
  // True when the value was there.
  bool DeleteValue(std::u16string_view name);

  // Null when the sub-key is absent and `create` is false.
  std::unique_ptr<Key> OpenSubKey(std::u16string_view path, bool create);
  // Deletes the sub-key with everything under it; true when it was there.
  bool DeleteSubKey(std::u16string_view path);
  std::vector<std::u16string> GetSubKeyNames() const;
  std::vector<std::u16string> GetValueNames() const;

 private:
  std::shared_ptr<Store> store_;
  RootHives root_;
  std::vector<std::u16string> path_;
};

class Store : public std::enable_shared_from_this<Store> {
 public:
  // An empty store kept in memory only.
  static std::shared_ptr<Store> CreateInMemory();
  // The store kept in the file `path`; the file is read at the first access.
  static std::shared_ptr<Store> CreateOnFile(std::string path);
  ~Store();

  // Null when the key is absent and `create` is false; `create` makes the
  // missing keys of the path.
  std::unique_ptr<Key> OpenKey(RootHives root, std::u16string_view path, bool create);

  // Runs `read` on the current content, under the store's lock: `read` and
  // `change` must not call the store themselves.
  void Read(const std::function<void(const Tree&)>& read);
  // Applies `change` to a copy of the content and stores the result as one
  // change; if `change` throws or the file cannot be written, nothing changes.
  void Modify(const std::function<void(Tree&)>& change);

 private:
  struct State;
  explicit Store(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The process's store (see the top of this file), or the one a ScopedStore installed.
std::shared_ptr<Store> CurrentStore();

// OpenKey on the current store.
std::unique_ptr<Key> OpenKeyFromRoot(RootHives root, std::u16string_view path, bool create);

// Installs `store` as the current store for the lifetime of the object (tests).
// A null store makes the next CurrentStore() choose again from the environment.
class ScopedStore {
 public:
  explicit ScopedStore(std::shared_ptr<Store> store);
  ~ScopedStore();
  ScopedStore(const ScopedStore&) = delete;
  ScopedStore& operator=(const ScopedStore&) = delete;

 private:
  std::shared_ptr<Store> previous_;
};

}  // namespace ZrRegistry
