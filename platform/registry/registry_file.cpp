/*
 * Converts a registry tree from and to its text form. Parsing cuts the input into lines, turns
 * each into UTF-16 and wraps it in a LineParser, a cursor that consumes the line from the front
 * and throws at the first thing it cannot accept. A section line selects the key that the value
 * lines after it fill, so a section has to come before its values. Formatting walks the four roots
 * and writes the same syntax back. Comments and the notation of numbers are not stored in the
 * tree, so they are lost when a parsed file is written again.
 */
#include "platform/registry/registry_file.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "platform/base/message.h"
#include "platform/base/utf.h"

namespace ZrRegistry {
namespace {

struct RootName {
  RootHives root;
  std::u16string_view longName;
  std::u16string_view shortName;
};

// Names are in lower case because RootFromName folds its input before comparing; an entry with a
// capital would never match.
constexpr RootName kRootNames[] = {
    {ROOT_CLASSES_ROOT, u"hkey_classes_root", u"hkcr"},
    {ROOT_CURRENT_USER, u"hkey_current_user", u"hkcu"},
    {ROOT_LOCAL_MACHINE, u"hkey_local_machine", u"hklm"},
    {ROOT_USERS, u"hkey_users", u"hku"},
};

// Indexed by RootIndex, so the order has to follow the RootHives values: ROOT_LOCAL_MACHINE is 3,
// its index 2.
constexpr std::u16string_view kWrittenRootNames[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                                     u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"};

constexpr char kHexDigits[] = "0123456789abcdef";

// Reads one line of the file; a failure names the line.
class LineParser {
 public:
  // Keeps views, not copies: the line and the source name must outlive the parser.
  LineParser(std::u16string_view line, std::string_view source, size_t lineNumber)
      : rest_(line), source_(source), lineNumber_(lineNumber) {}

  [[noreturn]] void Fail(std::u16string_view reason) const {
    ThrowError(kErrorDamaged, u"Registry file \"" + ZrBase::UTF8ToWideChar(std::string(Printable(source_))) +
                                  u"\" is damaged at line " + Number(lineNumber_) + u": " + std::u16string(reason));
  }

  void SkipSpaces() {
    while (!rest_.empty() && (rest_.front() == u' ' || rest_.front() == u'\t')) rest_.remove_prefix(1);
  }
  bool AtEnd() const { return rest_.empty(); }
  bool Take(char16_t unit) {
    if (rest_.empty() || rest_.front() != unit) return false;
    rest_.remove_prefix(1);
    return true;
  }
  void Expect(char16_t unit, std::u16string_view what) {
    if (!Take(unit)) Fail(u"expected " + std::u16string(what));
  }
  std::u16string_view Rest() const { return rest_; }

  // A quoted text with backslash escapes; the opening quote is next.
  std::u16string QuotedText() {
    Expect(u'"', u"a quoted text");
    std::u16string text;
    while (true) {
      if (rest_.empty()) Fail(u"unterminated quoted text");
      const char16_t unit = rest_.front();
      rest_.remove_prefix(1);
      if (unit == u'"') return text;
      if (unit != u'\\') {
        text.push_back(unit);
        continue;
      }
      if (rest_.empty()) Fail(u"unterminated escape");
      const char16_t escaped = rest_.front();
      rest_.remove_prefix(1);
      switch (escaped) {
        case u'\\': text.push_back(u'\\'); break;
        case u'"': text.push_back(u'"'); break;
        case u'n': text.push_back(u'\n'); break;
        case u'r': text.push_back(u'\r'); break;
        case u't': text.push_back(u'\t'); break;
        case u'u': text.push_back(static_cast<char16_t>(HexNumber(4))); break;
        default: Fail(u"unknown escape");
      }
    }
  }

  // Exactly `digits` hex digits.
  uint32_t HexNumber(size_t digits) {
    // Checking the length first keeps the indexing below inside the line. The digits are consumed
    // after all of them proved valid. For "ff" the value goes 0, 15, 255; up to eight digits fit
    // the result.
    if (rest_.size() < digits) Fail(u"expected hex digits");
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
      const int digit = HexDigit(rest_[i]);
      if (digit < 0) Fail(u"expected hex digits");
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    rest_.remove_prefix(digits);
    return value;
  }

  // Decimal or 0x-hex, up to `maximum`.
  uint64_t UnsignedNumber(uint64_t maximum) {
    std::string digits;
    int base = 10;
    if (rest_.size() >= 2 && rest_[0] == u'0' && (rest_[1] == u'x' || rest_[1] == u'X')) {
      base = 16;
      rest_.remove_prefix(2);
    }
    // The 0x80 test has to come before the cast: U+0130 cut to eight bits would be 0x30 and pass
    // as the digit 0. Hex letters are collected in decimal numbers too, so that "12ab" is refused
    // as a whole below instead of being read as 12.
    while (!rest_.empty() && rest_.front() < 0x80 && std::isxdigit(static_cast<unsigned char>(rest_.front()))) {
      digits.push_back(static_cast<char>(rest_.front()));
      rest_.remove_prefix(1);
    }
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Refuses an empty digit run (a bare "0x", a minus sign), a number beyond 64 bits, digits that
    // do not belong to the base, where from_chars stops before the end, and a value above the
    // caller's limit.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > maximum) {
      Fail(u"expected a number in range");
    }
    return value;
  }

  // A word of letters: a type name.
  std::u16string Word() {
    std::u16string word;
    while (!rest_.empty() && ((rest_.front() >= u'a' && rest_.front() <= u'z') ||
                              (rest_.front() >= u'A' && rest_.front() <= u'Z'))) {
      word.push_back(rest_.front());
      rest_.remove_prefix(1);
    }
    // Folded, so "DWORD:5" and "dword:5" are the same to ParseValue. Without a letter at the
    // cursor the word is empty, which matches no type.
    return FoldName(word);
  }

  static int HexDigit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    return -1;
  }

 private:
  // The source name may not be valid UTF-8. Replacing it by "?" keeps a conversion error from
  // taking the place of the damage report that Fail is building.
  static std::string Printable(std::string_view text) {
    try {
      return ZrBase::WideCharToUTF8(ZrBase::UTF8ToWideChar(text));
    } catch (...) {
      return "?";
    }
  }
  static std::u16string Number(size_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
  }

  std::u16string_view rest_;
  std::string_view source_;
  size_t lineNumber_;
};

std::optional<RootHives> RootFromName(std::u16string_view name) {
  const std::u16string folded = FoldName(name);
  for (const RootName& root : kRootNames) {
    if (folded == root.longName || folded == root.shortName) return root.root;
  }
  return std::nullopt;
}

// "[root\path]": the key, created with its parents.
KeyNode& ParseSection(LineParser& line, Tree& tree) {
  line.Expect(u'[', u"'['");
  const std::u16string_view rest = line.Rest();
  // Searching from the end lets a key name contain ']': "[HKLM\a]b]" names the key "a]b". Blanks
  // alone may follow the closing bracket.
  const size_t close = rest.rfind(u']');
  if (close == std::u16string_view::npos) line.Fail(u"section without ']'");
  for (char16_t unit : rest.substr(close + 1)) {
    if (unit != u' ' && unit != u'\t') line.Fail(u"text after the section");
  }
  const std::u16string_view full = rest.substr(0, close);
  const size_t split = full.find(u'\\');
  // Without a backslash, split is npos and the whole text is the root name, so "[HKLM]" leaves the
  // path empty and selects the root key itself.
  const std::optional<RootHives> root = RootFromName(full.substr(0, split));
  if (!root) line.Fail(u"unknown registry root");
  std::vector<std::u16string> path;
  if (split != std::u16string_view::npos) {
    try {
      path = SplitKeyPath(full.substr(split + 1));
    } catch (const ZrBase::Message&) {
      line.Fail(u"invalid key path");
    }
  }
  // A section that appears twice yields the same node, so its later lines add to the earlier ones.
  return tree.FindOrCreate(*root, path);
}

// "name = type:data" into `key`.
void ParseValue(LineParser& line, KeyNode& key) {
  std::u16string name;
  // '@' leaves the name empty, which is how the default value is stored; a quoted empty name means
  // the same value.
  if (!line.Take(u'@')) name = line.QuotedText();
  line.SkipSpaces();
  line.Expect(u'=', u"'='");
  line.SkipSpaces();
  const std::u16string type = line.Word();
  line.Expect(u':', u"':' after the value type");
  Value value;
  if (type == u"dword") {
    // The limit makes the narrowing cast lossless: 4294967296 is refused, not cut to 0.
    value = Value::DWord(static_cast<uint32_t>(line.UnsignedNumber(UINT32_MAX)));
  } else if (type == u"qword") {
    value = Value::QWord(line.UnsignedNumber(UINT64_MAX));
  } else if (type == u"sz") {
    value = Value::String(line.QuotedText());
  } else if (type == u"hex") {
    std::vector<uint8_t> bytes;
    // Takes two digits per byte, so "00ff10" gives three bytes, while an odd count such as "00f"
    // fails in HexNumber. No digits at all make an empty binary value.
    while (!line.AtEnd() && LineParser::HexDigit(line.Rest().front()) >= 0) {
      bytes.push_back(static_cast<uint8_t>(line.HexNumber(2)));
    }
    value = Value::Binary(std::move(bytes));
  } else {
    line.Fail(u"unknown value type");
  }
  line.SkipSpaces();
  // Trailing blanks are accepted but a comment is not: comments need a line of their own.
  if (!line.AtEnd()) line.Fail(u"text after the value");
  // Has to precede SetValue, which would silently replace the first value. Names compare folded,
  // so "Name" and "NAME" collide, also across two sections of the same key.
  if (key.FindValue(name) != nullptr) line.Fail(u"value defined twice in one key");
  key.SetValue(name, std::move(value));
}

// Writes the form QuotedText reads. Line breaks must be escaped because the parser splits the text
// at '\n' before it looks at quotes.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
  out.push_back(u'"');
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A complete surrogate pair is tested first and copied whole, with ++i stepping over its
    // second half; otherwise both halves would reach the escape branch below.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(unit);
      out.push_back(text[++i]);
    } else if (unit == u'\\' || unit == u'"') {
      out.push_back(u'\\');
      out.push_back(unit);
    } else if (unit == u'\n') {
      out += u"\\n";
    } else if (unit == u'\r') {
      out += u"\\r";
    } else if (unit == u'\t') {
      out += u"\\t";
    } else if (unit < 0x20 || high || low) {
      // Control characters and lone surrogates (which UTF-8 cannot carry).
      out += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(static_cast<char16_t>(kHexDigits[(unit >> shift) & 0xF]));
    } else {
      out.push_back(unit);
    }
  }
  out.push_back(u'"');
}

std::u16string DecimalText(uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The path is written without escapes; the parser has none in section lines either.
void AppendSection(std::u16string& out, const KeyNode& key, const std::u16string& path) {
  out += u"[" + path + u"]\n";
  key.ForEachValue([&out](const std::u16string& name, const Value& value) {
    if (name.empty()) {
      out += u"@";
    } else {
      AppendEscaped(out, name);
    }
    out += u" = ";
    switch (value.type) {
      case ValueType::DWord: out += u"dword:" + DecimalText(value.number); break;
      case ValueType::QWord: out += u"qword:" + DecimalText(value.number); break;
      case ValueType::String:
        out += u"sz:";
        AppendEscaped(out, value.text);
        break;
      case ValueType::Binary:
        out += u"hex:";
        for (uint8_t byte : value.bytes) {
          out.push_back(static_cast<char16_t>(kHexDigits[byte >> 4]));
          out.push_back(static_cast<char16_t>(kHexDigits[byte & 0xF]));
        }
        break;
    }
    out += u"\n";
  });
  out += u"\n";
}

// Each key gets its own section even when it holds no values, so empty keys survive being written
// and read back. The recursion goes as deep as the keys are nested.
void AppendTree(std::u16string& out, const KeyNode& key, const std::u16string& path) {
  AppendSection(out, key, path);
  key.ForEachSubKey([&out, &path](const KeyNode& sub) { AppendTree(out, sub, path + u"\\" + sub.Name()); });
}

}  // namespace

Tree ParseRegistryText(std::string_view text, std::string_view source) {
  Tree tree;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The pointer stays valid while later sections add keys, since sub-nodes are allocated
  // separately and held by unique_ptr, and no key is removed during parsing.
  KeyNode* current = nullptr;
  size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // The last line may lack its newline: end is then npos, raw is all that is left, and emptying
    // text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Declared outside the try block because the LineParser below keeps a view of it.
    std::u16string wide;
    try {
      wide = ZrBase::UTF8ToWideChar(raw);
    } catch (const ZrBase::Message&) {
      LineParser(u"", source, lineNumber).Fail(u"not UTF-8 text");
    }
    LineParser line(wide, source, lineNumber);
    line.SkipSpaces();
    if (line.AtEnd() || line.Rest().front() == u';' || line.Rest().front() == u'#') continue;
    if (line.Rest().front() == u'[') {
      current = &ParseSection(line, tree);
    } else {
      if (current == nullptr) line.Fail(u"value outside a section");
      ParseValue(line, *current);
    }
  }
  return tree;
}

std::string FormatRegistryText(const Tree& tree) {
  std::u16string out = u"; registry store\n\n";
  for (RootHives root : {ROOT_CLASSES_ROOT, ROOT_CURRENT_USER, ROOT_LOCAL_MACHINE, ROOT_USERS}) {
    const KeyNode& node = tree.Root(root);
    const std::u16string rootName(kWrittenRootNames[RootIndex(root)]);
    // Values of a root itself are kept under its bare section.
    if (!node.ValueNames().empty()) AppendSection(out, node, rootName);
    // Starts at the children instead of passing the root to AppendTree, which would write a
    // section for a root without values.
    node.ForEachSubKey([&out, &rootName](const KeyNode& sub) { AppendTree(out, sub, rootName + u"\\" + sub.Name()); });
  }
  return ZrBase::WideCharToUTF8(out);
}

}  // namespace ZrRegistry
