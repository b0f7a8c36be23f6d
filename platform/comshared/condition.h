// Search conditions over numbered fields: a value (CFieldValue), a filter
// that tests one field with one operator (CFieldFilter), and a condition made
// of entries of alternative filters (CCondition).
//
// A condition holds when every entry holds; an entry holds when at least one
// of its filters passes. An empty condition (no entry) always holds; an entry
// without filters never does.
//
// A filter's value stands on the left of its operator: LyrLess passes when
// v < x, that is when the tested value x lies above the filter's value v.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/guid.h"
#include "platform/datatype/date_time.h"

namespace ZrCOMShared {

// The order of GUIDs in conditions: the four 32-bit words, first to last,
// compared as unsigned numbers.
bool GuidWordLess(const GUID& a, const GUID& b) noexcept;
struct GuidWordOrder {
  bool operator()(const GUID& a, const GUID& b) const noexcept { return GuidWordLess(a, b); }
};
using GuidSet = std::set<GUID, GuidWordOrder>;

enum LyrFilterOperator : int32_t {
  LyrLess = 0,            // v < x
  LyrLessOrEqual = 1,     // v <= x
  LyrGreater = 2,         // v > x
  LyrGreaterOrEqual = 3,  // v >= x
  LyrEqual = 4,           // v == x
  LyrBetween = 5,         // v <= x and w >= x
  LyrAny = 6,             // x shares something with v
  LyrNotAny = 7,          // x shares nothing with v
};

// One value of a field: nothing, a 32-bit integer, a text, a GUID, a set of
// GUIDs or a date-time, together with the number of the field it belongs to.
//
// Tests against a tested value x of the field's type: the relational
// operators compare v with x (integers signed against an int32 and unsigned
// against a uint32; texts by UTF-16 code units, a proper prefix first; GUIDs
// by GuidWordLess; sets of GUIDs lexicographically in that order; date-times
// by their instants). Any(x): integers share a set bit; sets share a GUID;
// a single text, GUID or date-time counts as a one-element set, so Any is
// equality. NotAny(x) is !Any(x). A value of another kind than x (or no
// value) passes no test, NotAny included.
class CFieldValue {
 public:
  enum class Kind : int32_t { None, Int, Text, Guid, GuidSet, DateTime };

  CFieldValue() = default;

  void Set(int32_t field, int32_t value);
  void Set(int32_t field, std::u16string value);
  void Set(int32_t field, const GUID& value);
  void Set(int32_t field, GuidSet value);
  void Set(int32_t field, const ZrDataType::DateTime& value);

  // -1 while nothing was set.
  int32_t Field() const { return field_; }
  Kind GetKind() const { return kind_; }
  bool IsSet() const { return kind_ != Kind::None; }

  template <class X>
  bool operator<(const X& x) const { return Holds(CompareTo(x), [](int c) { return c < 0; }); }
  template <class X>
  bool operator<=(const X& x) const { return Holds(CompareTo(x), [](int c) { return c <= 0; }); }
  template <class X>
  bool operator>(const X& x) const { return Holds(CompareTo(x), [](int c) { return c > 0; }); }
  template <class X>
  bool operator>=(const X& x) const { return Holds(CompareTo(x), [](int c) { return c >= 0; }); }
  template <class X>
  bool operator==(const X& x) const { return Holds(CompareTo(x), [](int c) { return c == 0; }); }

  bool Any(int32_t x) const;
  bool Any(uint32_t x) const { return Any(static_cast<int32_t>(x)); }
  bool Any(std::u16string_view x) const { return kind_ == Kind::Text && *this == x; }
  bool Any(const GUID& x) const { return kind_ == Kind::Guid && *this == x; }
  bool Any(const GuidSet& x) const;
  bool Any(const ZrDataType::DateTime& x) const { return kind_ == Kind::DateTime && *this == x; }
  template <class X>
  bool NotAny(const X& x) const { return KindFits(x) && !Any(x); }

  // The order of values as keys (the group tree): by kind, then by value as
  // above; the field number does not take part.
  bool operator<(const CFieldValue& other) const;
  bool operator==(const CFieldValue& other) const { return !(*this < other) && !(other < *this); }

  // Conversions to a key type. An integer, text or date-time value converts
  // to itself; a GUID to itself, and a text holding one GUID text to that
  // GUID. Anything else gives 0, the empty text, the null GUID or the no-date
  // value.
  explicit operator int32_t() const;
  explicit operator std::u16string() const;
  explicit operator GUID() const;
  explicit operator ZrDataType::DateTime() const;

  // The value as text: decimal integers, 32-digit GUID texts, GUIDs of a set
  // separated by ";", date-times as "yyyy-mm-dd hh:mm:ss"; "" for no value.
  std::u16string ToText() const;

 private:
  // -1, 0 or 1; nothing when the kinds do not fit.
  using Comparison = std::optional<int>;
  Comparison CompareTo(int32_t x) const;
  Comparison CompareTo(uint32_t x) const;
  Comparison CompareTo(std::u16string_view x) const;
  Comparison CompareTo(const std::u16string& x) const { return CompareTo(std::u16string_view(x)); }
  Comparison CompareTo(const char16_t* x) const { return CompareTo(std::u16string_view(x)); }
  Comparison CompareTo(const GUID& x) const;
  Comparison CompareTo(const GuidSet& x) const;
  Comparison CompareTo(const ZrDataType::DateTime& x) const;

  template <class X>
  bool KindFits(const X& x) const { return CompareTo(x).has_value(); }
  template <class Test>
  static bool Holds(Comparison c, Test test) { return c.has_value() && test(*c); }

  int32_t field_ = -1;
  Kind kind_ = Kind::None;
  int32_t integer_ = 0;
  std::u16string text_;
  GUID guid_{};
  GuidSet guids_;
  ZrDataType::DateTime date_;
};

// A test of one field: field id, operator code and the value(s) it tests
// against; the second value serves LyrBetween only.
class CFieldFilter {
 public:
  CFieldFilter(int32_t field, int32_t op, CFieldValue value)
      : field_(field), op_(op), value_(std::move(value)) {}
  CFieldFilter(int32_t field, int32_t op, CFieldValue value, CFieldValue second)
      : field_(field), op_(op), value_(std::move(value)), second_(std::in_place, std::move(second)) {}

  int32_t Field() const { return field_; }
  int32_t Op() const { return op_; }
  const CFieldValue& Value() const { return value_; }
  // Null when the filter has no second value.
  const CFieldValue* SecondValue() const { return second_ ? &*second_ : nullptr; }

 private:
  int32_t field_;
  int32_t op_;
  CFieldValue value_;
  std::optional<CFieldValue> second_;
};

class CCondition {
 public:
  // The alternatives of one entry.
  using Entry = std::vector<CFieldFilter>;

  bool Empty() const { return entries_.empty(); }
  size_t EntryCount() const { return entries_.size(); }

  // Adds the filter as an alternative to the first entry whose filters all
  // test its field, or as a new entry: filters of one field are alternatives,
  // filters of different fields are all required.
  void Insert(CFieldFilter filter);
  // Adds an entry of alternatives as it stands (possibly over several fields).
  void InsertEntry(Entry entry) { entries_.push_back(std::move(entry)); }

  // Walks the entries: for (auto e = c.First(); e; e = c.Next(e)). Null at
  // the end. The walk does not change the condition, so one condition may be
  // walked by several threads at once.
  const Entry* First() const { return entries_.empty() ? nullptr : entries_.data(); }
  const Entry* Next(const Entry* entry) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace ZrCOMShared
