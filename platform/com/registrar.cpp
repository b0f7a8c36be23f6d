/*
 * Turns a registry script into changes to the registry tree in two stages. The tokenizer cuts the
 * text into tokens and fills in replacements, and the recursive parser builds a tree of keys from
 * them, looking one token ahead. Only when the whole script has parsed does Run walk that tree
 * inside a single Modify call, either adding or removing keys. Syntax errors travel as ScriptError
 * and store errors as ZrBase::Message; Run turns both into an HRESULT and a LastError text.
 * Replacements must be added before the script that uses them is run.
 */
#include "platform/com/registrar.h"

#include <charconv>
#include <optional>
#include <vector>

#include "platform/base/message.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_tree.h"

namespace ZrCOM {
namespace {

using ZrRegistry::KeyNode;

// Changes ASCII a to z only; other letters stay as they are. Root names, flags, value types and
// replacement names are compared in this form, so their case does not matter.
std::u16string Upper(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& unit : upper) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  return upper;
}

bool IsSpace(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n'; }

// Thrown inside the parser; becomes E_INVALIDARG with its text.
struct ScriptError {
  std::u16string text;
};

struct Token {
  enum Kind { kEnd, kOpen, kClose, kEquals, kWord, kQuoted } kind = kEnd;
  std::u16string text;
};

// Cuts the script from the front of rest_. It keeps a view of the script and a reference to the
// replacements, so both must outlive it; the tokens own their text and may live longer.
class Tokenizer {
 public:
  Tokenizer(std::u16string_view script, const std::map<std::u16string, std::u16string>& replacements)
      : rest_(script), replacements_(replacements) {}

  Token Next() {
    while (!rest_.empty() && IsSpace(rest_.front())) rest_.remove_prefix(1);
    // The end yields kEnd again on each further call, so the parser can test for it repeatedly.
    if (rest_.empty()) return {};
    const char16_t first = rest_.front();
    if (first == u'}') return Single(Token::kClose);
    if (first == u'=') return Single(Token::kEquals);
    // A brace opens a block only before white space or at the end of the script. In
    // "{55D6940A-..." a digit follows, so the brace starts a bare key name instead.
    if (first == u'{' && (rest_.size() == 1 || IsSpace(rest_[1]))) return Single(Token::kOpen);
    if (first == u'\'') return Quoted();
    size_t length = 0;
    while (length < rest_.size() && !IsSpace(rest_[length]) && rest_[length] != u'=' && rest_[length] != u'\'') ++length;
    // Replacement happens after the token is cut, so spaces, quotes or braces in a replacement
    // value cannot change the script's structure.
    Token token{Token::kWord, Replace(rest_.substr(0, length))};
    rest_.remove_prefix(length);
    return token;
  }

 private:
  Token Single(Token::Kind kind) {
    rest_.remove_prefix(1);
    return {kind, {}};
  }

  Token Quoted() {
    rest_.remove_prefix(1);
    std::u16string raw;
    while (true) {
      if (rest_.empty()) throw ScriptError{u"unterminated quoted text"};
      const char16_t unit = rest_.front();
      rest_.remove_prefix(1);
      if (unit == u'\'') {
        // A quote followed by another is text, any other ends the token: 'it''s' gives it's.
        if (rest_.empty() || rest_.front() != u'\'') break;
        rest_.remove_prefix(1);  // '' is one quote
      }
      raw.push_back(unit);
    }
    return {Token::kQuoted, Replace(raw)};
  }

  // Copies text up to each '%', then the replacement for the name up to the next '%'. With MODULE
  // set to a.dll, "%MODULE%,50%%" gives "a.dll,50%". Inserted values are not scanned again, so a
  // '%' inside one stays as it is.
  std::u16string Replace(std::u16string_view text) const {
    std::u16string out;
    while (!text.empty()) {
      const size_t start = text.find(u'%');
      out += text.substr(0, start);
      if (start == std::u16string_view::npos) break;
      const size_t end = text.find(u'%', start + 1);
      if (end == std::u16string_view::npos) throw ScriptError{u"unterminated %NAME%"};
      const std::u16string_view name = text.substr(start + 1, end - start - 1);
      if (name.empty()) {
        out.push_back(u'%');
      } else {
        auto it = replacements_.find(Upper(name));
        if (it == replacements_.end()) throw ScriptError{u"no replacement for %" + std::u16string(name) + u"%"};
        out += it->second;
      }
      text.remove_prefix(end + 1);
    }
    return out;
  }

  std::u16string_view rest_;
  const std::map<std::u16string, std::u16string>& replacements_;
};

struct ScriptKey {
  enum Flag { kPlain, kForceRemove, kNoRemove, kDelete } flag = kPlain;
  std::u16string name;
  // Empty when the script gives no default value, so that registering and unregistering then leave
  // an existing one alone.
  std::optional<ZrRegistry::Value> defaultValue;
  std::vector<std::pair<std::u16string, ZrRegistry::Value>> values;
  std::vector<ScriptKey> subKeys;
};

struct ScriptRoot {
  ZrRegistry::RootHives root;
  std::vector<ScriptKey> keys;
};

// Recursive descent with current_ as the one token of lookahead. The constructor already reads the
// first token, so it too can throw ScriptError.
class Parser {
 public:
  explicit Parser(Tokenizer& tokenizer) : tokenizer_(tokenizer) { Advance(); }

  std::vector<ScriptRoot> Script() {
    std::vector<ScriptRoot> roots;
    while (current_.kind != Token::kEnd) {
      ScriptRoot root{RootNamed(ExpectName(u"a root name")), {}};
      Expect(Token::kOpen, u"'{' after the root name");
      while (current_.kind != Token::kClose) root.keys.push_back(Key());
      Advance();
      roots.push_back(std::move(root));
    }
    return roots;
  }

 private:
  void Advance() { current_ = tokenizer_.Next(); }

  void Expect(Token::Kind kind, std::u16string_view what) {
    if (current_.kind != kind) throw ScriptError{u"expected " + std::u16string(what)};
    Advance();
  }

  std::u16string ExpectName(std::u16string_view what) {
    // Quoted text is accepted wherever a bare name is, which allows names with spaces.
    if (current_.kind != Token::kWord && current_.kind != Token::kQuoted) {
      throw ScriptError{u"expected " + std::u16string(what)};
    }
    std::u16string name = std::move(current_.text);
    Advance();
    return name;
  }

  static ZrRegistry::RootHives RootNamed(const std::u16string& name) {
    const std::u16string upper = Upper(name);
    if (upper == u"HKCR" || upper == u"HKEY_CLASSES_ROOT") return ZrRegistry::ROOT_CLASSES_ROOT;
    if (upper == u"HKCU" || upper == u"HKEY_CURRENT_USER") return ZrRegistry::ROOT_CURRENT_USER;
    if (upper == u"HKLM" || upper == u"HKEY_LOCAL_MACHINE") return ZrRegistry::ROOT_LOCAL_MACHINE;
    if (upper == u"HKU" || upper == u"HKEY_USERS") return ZrRegistry::ROOT_USERS;
    throw ScriptError{u"unknown root '" + name + u"'"};
  }

  static std::u16string CheckedKeyName(std::u16string name) {
    if (name.empty()) throw ScriptError{u"empty key name"};
    for (char16_t unit : name) {
      // A backslash would otherwise let one name stand for a path of several keys; control
      // characters are refused too.
      if (unit == u'\\' || unit < 0x20) throw ScriptError{u"invalid key name '" + name + u"'"};
    }
    return name;
  }

  // "s 'text'" or "d 123".
  ZrRegistry::Value ValueAfterEquals() {
    const std::u16string type = Upper(ExpectName(u"a value type"));
    const std::u16string text = ExpectName(u"a value");
    if (type == u"S") return ZrRegistry::Value::String(text);
    if (type == u"D") {
      std::string digits;
      // from_chars needs char, so units outside ASCII become '?', which it rejects as a digit.
      for (char16_t unit : text) digits.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
      int base = 10;
      std::string_view number(digits);
      // from_chars does not take a 0x prefix itself. "0x10" is read as "10" in base 16 and gives
      // 16; a bare "0x" stays decimal and fails at the x.
      if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
        base = 16;
        number.remove_prefix(2);
      }
      uint32_t value = 0;
      auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value, base);
      // The whole text must be used and fit in 32 bits: "12a", "-1" and "4294967296" are all
      // errors.
      if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
        throw ScriptError{u"invalid number '" + text + u"'"};
      }
      return ZrRegistry::Value::DWord(value);
    }
    throw ScriptError{u"unsupported value type '" + type + u"'"};
  }

  ScriptKey Key() {
    ScriptKey key;
    // Only a bare word can be a flag, so a key that is really named Delete must be written in
    // quotes. The same holds for val inside a block.
    if (current_.kind == Token::kWord) {
      const std::u16string word = Upper(current_.text);
      if (word == u"FORCEREMOVE") key.flag = ScriptKey::kForceRemove;
      if (word == u"NOREMOVE") key.flag = ScriptKey::kNoRemove;
      if (word == u"DELETE") key.flag = ScriptKey::kDelete;
      if (key.flag != ScriptKey::kPlain) Advance();
    }
    key.name = CheckedKeyName(ExpectName(u"a key name"));
    if (current_.kind == Token::kEquals) {
      Advance();
      key.defaultValue = ValueAfterEquals();
    }
    if (current_.kind == Token::kOpen) {
      Advance();
      while (current_.kind != Token::kClose) {
        if (current_.kind == Token::kEnd) throw ScriptError{u"missing '}'"};
        if (current_.kind == Token::kWord && Upper(current_.text) == u"VAL") {
          Advance();
          std::u16string name = ExpectName(u"a value name");
          Expect(Token::kEquals, u"'=' after the value name");
          key.values.emplace_back(std::move(name), ValueAfterEquals());
        } else {
          // Each nested key reads its own block up to and including its '}', so the loop goes on
          // with the next sibling.
          key.subKeys.push_back(Key());
        }
      }
      Advance();
    }
    return key;
  }

  Tokenizer& tokenizer_;
  Token current_;
};

// Adds one key and everything below it. A plain key that already exists is merged into, keeping
// values the script does not mention, while ForceRemove starts from an empty key. After Delete the
// key's own values and block are ignored.
void RegisterKey(KeyNode& parent, const ScriptKey& key) {
  if (key.flag == ScriptKey::kDelete || key.flag == ScriptKey::kForceRemove) parent.RemoveSubKey(key.name);
  if (key.flag == ScriptKey::kDelete) return;
  KeyNode& node = parent.GetOrAddSubKey(key.name);
  if (key.defaultValue) node.SetValue(u"", *key.defaultValue);
  for (const auto& [name, value] : key.values) node.SetValue(name, value);
  for (const ScriptKey& sub : key.subKeys) RegisterKey(node, sub);
}

void UnregisterKey(KeyNode& parent, const ScriptKey& key) {
  KeyNode* node = parent.FindSubKey(key.name);
  if (node == nullptr || key.flag == ScriptKey::kDelete) return;
  if (key.flag == ScriptKey::kForceRemove) {
    parent.RemoveSubKey(key.name);
    return;
  }
  // Sub-keys and values go first, since the emptiness test below decides whether this key can go
  // as well. NoRemove spares the key itself but not the values the script lists for it.
  for (const ScriptKey& sub : key.subKeys) UnregisterKey(*node, sub);
  for (const auto& [name, value] : key.values) node->RemoveValue(name);
  if (key.defaultValue) node->RemoveValue(u"");
  if (key.flag != ScriptKey::kNoRemove && node->IsEmpty()) parent.RemoveSubKey(key.name);
}

}  // namespace

void Registrar::AddReplacement(std::u16string_view name, std::u16string value) {
  // Names that differ only in ASCII case share one entry, and a later value replaces the earlier
  // one.
  replacements_[Upper(name)] = std::move(value);
}

HRESULT Registrar::RegisterScript(std::u16string_view script) { return Run(script, true); }

HRESULT Registrar::UnregisterScript(std::u16string_view script) { return Run(script, false); }

HRESULT Registrar::Run(std::u16string_view script, bool registering) {
  // Cleared for each run, so the text never belongs to an earlier script; running out of memory
  // leaves it empty.
  lastError_.clear();
  std::vector<ScriptRoot> roots;
  try {
    Tokenizer tokenizer(script, replacements_);
    roots = Parser(tokenizer).Script();
  } catch (const ScriptError& error) {
    lastError_ = u"Registry script: " + error.text;
    return E_INVALIDARG;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  try {
    // The script is fully parsed here, so no ScriptError can interrupt the changes halfway.
    ZrRegistry::CurrentStore()->Modify([&](ZrRegistry::Tree& tree) {
      for (const ScriptRoot& root : roots) {
        for (const ScriptKey& key : root.keys) {
          if (registering) {
            RegisterKey(tree.Root(root.root), key);
          } else {
            UnregisterKey(tree.Root(root.root), key);
          }
        }
      }
    });
  } catch (const ZrBase::Message& message) {
    lastError_ = message.GetFullText();
    return REGDB_E_WRITEREGDB;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace ZrCOM
