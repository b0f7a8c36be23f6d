/*
 * Stores typed field values, orders and tests them, and groups filters into the entries of a
 * condition. Each Set overload fixes the kind of a value, and the tests and conversions look at
 * that kind before they touch a payload. The relational tests in the header go through the
 * CompareTo overloads, whose empty result means the kinds do not fit and makes the test fail.
 * Filters are only collected here; evaluating them is left to the caller, who walks the entries
 * with First and Next.
 */
#include "platform/comshared/condition.h"

#include <algorithm>
#include <cstring>

#include "platform/base/guid_text.h"
#include "platform/comshared/condition_value_text.h"

namespace ZrCOMShared {
namespace {

// Needs nothing but operator<, so it serves date-times as well as integers, and it cannot overflow
// as a subtraction could.
template <class T>
int ThreeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareGuids(const GUID& a, const GUID& b) { return GuidWordLess(a, b) ? -1 : (GuidWordLess(b, a) ? 1 : 0); }

// A proper prefix sorts first: {A} against {A, B} gives -1, and an empty set comes before every
// non-empty one.
int CompareGuidSets(const GuidSet& a, const GuidSet& b) {
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), GuidWordLess)) return -1;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), GuidWordLess)) return 1;
  return 0;
}

int CompareTexts(std::u16string_view a, std::u16string_view b) {
  // char16_t is unsigned: code units compare as unsigned 16-bit values.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// The words are read in the machine's byte order, so this is not a member-wise comparison. On a
// little-endian machine Data3 is the high half of the second word: Data2=1, Data3=0 sorts before
// Data2=0, Data3=1. Sets built with this order must also be walked and compared with it.
bool GuidWordLess(const GUID& a, const GUID& b) noexcept {
  uint32_t left[4];
  uint32_t right[4];
  std::memcpy(left, &a, sizeof(left));
  std::memcpy(right, &b, sizeof(right));
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i];
  }
  return false;
}

// Every Set overload first resets the whole object, so no payload of an earlier kind stays behind.
void CFieldValue::Set(int32_t field, int32_t value) {
  *this = CFieldValue();
  field_ = field;
  kind_ = Kind::Int;
  integer_ = value;
}

void CFieldValue::Set(int32_t field, std::u16string value) {
  *this = CFieldValue();
  field_ = field;
  kind_ = Kind::Text;
  text_ = std::move(value);
}

void CFieldValue::Set(int32_t field, const GUID& value) {
  *this = CFieldValue();
  field_ = field;
  kind_ = Kind::Guid;
  guid_ = value;
}

void CFieldValue::Set(int32_t field, GuidSet value) {
  *this = CFieldValue();
  field_ = field;
  kind_ = Kind::GuidSet;
  guids_ = std::move(value);
}

void CFieldValue::Set(int32_t field, const ZrDataType::DateTime& value) {
  *this = CFieldValue();
  field_ = field;
  kind_ = Kind::DateTime;
  date_ = value;
}

CFieldValue::Comparison CFieldValue::CompareTo(int32_t x) const {
  if (kind_ != Kind::Int) return std::nullopt;
  return ThreeWay(integer_, x);
}

// The stored bits are reinterpreted as unsigned: a stored -1 counts as 4294967295 and is greater
// than 5, while the int32_t overload finds it less.
CFieldValue::Comparison CFieldValue::CompareTo(uint32_t x) const {
  if (kind_ != Kind::Int) return std::nullopt;
  return ThreeWay(static_cast<uint32_t>(integer_), x);
}

CFieldValue::Comparison CFieldValue::CompareTo(std::u16string_view x) const {
  if (kind_ != Kind::Text) return std::nullopt;
  return CompareTexts(text_, x);
}

CFieldValue::Comparison CFieldValue::CompareTo(const GUID& x) const {
  if (kind_ != Kind::Guid) return std::nullopt;
  return CompareGuids(guid_, x);
}

CFieldValue::Comparison CFieldValue::CompareTo(const GuidSet& x) const {
  if (kind_ != Kind::GuidSet) return std::nullopt;
  return CompareGuidSets(guids_, x);
}

CFieldValue::Comparison CFieldValue::CompareTo(const ZrDataType::DateTime& x) const {
  if (kind_ != Kind::DateTime) return std::nullopt;
  return ThreeWay(date_, x);
}

// A shared bit is enough: 6 and 3 share bit 2, 4 and 3 share none. An x of 0 never matches.
bool CFieldValue::Any(int32_t x) const { return kind_ == Kind::Int && (integer_ & x) != 0; }

bool CFieldValue::Any(const GuidSet& x) const {
  if (kind_ != Kind::GuidSet) return false;
  // Both sets are ordered by GuidWordLess: walk them side by side.
  auto a = guids_.begin();
  auto b = x.begin();
  while (a != guids_.end() && b != x.end()) {
    if (GuidWordLess(*a, *b)) {
      ++a;
    } else if (GuidWordLess(*b, *a)) {
      ++b;
    } else {
      // Neither GUID is less than the other, so they are equal and one shared element settles the
      // answer.
      return true;
    }
  }
  return false;
}

bool CFieldValue::operator<(const CFieldValue& other) const {
  // Kinds rank in the order of the enum's declaration, so reordering Kind would reorder the keys
  // of every map built on this operator.
  if (kind_ != other.kind_) return kind_ < other.kind_;
  switch (kind_) {
    case Kind::None: return false;
    case Kind::Int: return integer_ < other.integer_;
    case Kind::Text: return CompareTexts(text_, other.text_) < 0;
    case Kind::Guid: return GuidWordLess(guid_, other.guid_);
    case Kind::GuidSet: return CompareGuidSets(guids_, other.guids_) < 0;
    case Kind::DateTime: return date_ < other.date_;
  }
  return false;
}

CFieldValue::operator int32_t() const { return kind_ == Kind::Int ? integer_ : 0; }

CFieldValue::operator std::u16string() const { return kind_ == Kind::Text ? text_ : std::u16string(); }

CFieldValue::operator GUID() const {
  GUID guid{};
  if (kind_ == Kind::Guid) return guid_;
  // The GUID is cleared again after a failed parse, so nothing partly written can come out.
  if (kind_ == Kind::Text && !ZrBase::String2Guid(text_, guid)) guid = GUID{};
  return guid;
}

CFieldValue::operator ZrDataType::DateTime() const {
  return kind_ == Kind::DateTime ? date_ : ZrDataType::DateTime();
}

std::u16string CFieldValue::ToText() const {
  switch (kind_) {
    case Kind::None: return {};
    case Kind::Int: {
      const std::string digits = std::to_string(integer_);
      return std::u16string(digits.begin(), digits.end());
    }
    case Kind::Text: return text_;
    case Kind::Guid: return ZrBase::Guid2String(guid_);
    case Kind::GuidSet: {
      std::u16string text;
      for (const GUID& guid : guids_) {
        if (!text.empty()) text.push_back(u';');
        text += ZrBase::Guid2String(guid);
      }
      return text;
    }
    case Kind::DateTime: return FormatDateTimeText(date_);
  }
  return {};
}

void CCondition::Insert(CFieldFilter filter) {
  for (Entry& entry : entries_) {
    // all_of is true for an empty range. Without the empty() check, an entry without filters,
    // which never holds, would take the filter in and could begin to hold. Filters on fields 7, 5,
    // 7 end up as two entries: both 7s together, and the 5.
    const bool sameField = !entry.empty() && std::all_of(entry.begin(), entry.end(), [&](const CFieldFilter& f) {
      return f.Field() == filter.Field();
    });
    if (sameField) {
      entry.push_back(std::move(filter));
      return;
    }
  }
  entries_.push_back(Entry{std::move(filter)});
}

// The entry must point into this condition's own vector. Insert and InsertEntry may reallocate
// that vector, so neither may be called during a walk.
const CCondition::Entry* CCondition::Next(const Entry* entry) const {
  if (entry == nullptr || entries_.empty()) return nullptr;
  const Entry* next = entry + 1;
  return next < entries_.data() + entries_.size() ? next : nullptr;
}

}  // namespace ZrCOMShared
