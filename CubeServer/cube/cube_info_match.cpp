/*
 * Tests a cube info against a search condition and extracts single field values. Match walks the
 * entries of a condition, TestFilter turns a filter's field number into a record member, and the
 * TestFieldFilter overload for that member's type applies the operator through TestByOperator.
 * FieldValue uses the same numbering to fill a CFieldValue. Both walks receive a reader in place
 * of a record: RecordReader refers to fields of a record the caller keeps still, ObjectReader
 * copies them out of a live object whose lock the calling function holds.
 */
#include "CubeServer/cube/cube_info_match.h"

#include <string>

#include "CubeServer/cube/cube_info.h"
#include "platform/synch/critical_section.h"

using ZrCOMShared::CCondition;
using ZrCOMShared::CFieldFilter;
using ZrCOMShared::CFieldValue;
using ZrCOMShared::CubeInfoRecord;
using ZrCOMShared::GuidSet;

namespace {

// The filter's value stands on the left, so the operator names read from its side: LyrLess with
// the value 100 passes a cube of size 250, because 100 < 250.
template <class X>
bool TestByOperator(const CFieldFilter& filter, const X& x) {
  const CFieldValue& v = filter.Value();
  switch (filter.Op()) {
    case ZrCOMShared::LyrLess: return v < x;
    case ZrCOMShared::LyrLessOrEqual: return v <= x;
    case ZrCOMShared::LyrGreater: return v > x;
    case ZrCOMShared::LyrGreaterOrEqual: return v >= x;
    case ZrCOMShared::LyrEqual: return v == x;
    case ZrCOMShared::LyrBetween: {
      const CFieldValue* w = filter.SecondValue();
      // Both ends are included: with v = 10 and w = 20, the values 10 and 20 pass and 21 does not.
      // Bounds in the wrong order, such as 20 and 10, pass nothing.
      return w != nullptr && v <= x && *w >= x;
    }
    case ZrCOMShared::LyrAny: return v.Any(x);
    case ZrCOMShared::LyrNotAny: return v.NotAny(x);
    default: return false;
  }
}

// The login ids of the user record's pairs, as field 20 is matched.
GuidSet LoginIdsOf(const ZrCOMShared::CacheUserStruct& user) {
  GuidSet logins;
  // Only the second GUID of a pair is collected; the connection id in `first` plays no part in
  // matching.
  for (const ZrCOMShared::DBConnectionPair& pair : user.DBConnectionIDs()) logins.insert(pair.second);
  return logins;
}

// The fields are reached through `read`(member pointer), so that one walk
// serves a record the caller holds and a cube info read field by field under
// its lock.
template <class Read>
bool TestFilter(Read&& read, const CFieldFilter& filter) {
  switch (filter.Field()) {
    case LyrCubeInfoInstanceId: return TestFieldFilter(filter, read(&CubeInfoRecord::cubeInstanceId));
    case LyrCubeInfoDefinitionId: return TestFieldFilter(filter, read(&CubeInfoRecord::definitionId));
    // With ObjectReader, read() returns a temporary string that lives until the end of this return
    // statement. The view must therefore be made and used in the same expression; kept in a local
    // variable it would dangle.
    case LyrCubeInfoName: return TestFieldFilter(filter, std::u16string_view(read(&CubeInfoRecord::name)));
    case LyrCubeInfoOwnerName: return TestFieldFilter(filter, read(&CubeInfoRecord::ownerName).View());
    // The key-type bits 28-31 are still present, so an equality filter on 0x40 fails for a status
    // of 0x10000040, although get_Status shows 0x40.
    case LyrCubeInfoStatus: return TestFieldFilter(filter, static_cast<int32_t>(read(&CubeInfoRecord::status)));
    // The cast selects the unsigned overload for the sizes and hit counts: a stored -1 would
    // compare as 4294967295. Job id and use count stay signed, so the default job id -1 sorts
    // below 0.
    case LyrCubeInfoSize: return TestFieldFilter(filter, static_cast<uint32_t>(read(&CubeInfoRecord::sizeKB)));
    case LyrCubeInfoHitCount: return TestFieldFilter(filter, static_cast<uint32_t>(read(&CubeInfoRecord::hitCount)));
    case LyrCubeInfoTotalHitCount:
      return TestFieldFilter(filter, static_cast<uint32_t>(read(&CubeInfoRecord::totalHitCount)));
    case LyrCubeInfoUpdateTime: return TestFieldFilter(filter, read(&CubeInfoRecord::updateTime));
    case LyrCubeInfoLastHitTime: return TestFieldFilter(filter, read(&CubeInfoRecord::lastHitTime));
    case LyrCubeInfoLastUpdateJobId: return TestFieldFilter(filter, read(&CubeInfoRecord::lastUpdateJobId));
    case LyrCubeInfoCreationTime: return TestFieldFilter(filter, read(&CubeInfoRecord::creationTime));
    case LyrCubeInfoFilePath:
      return TestFieldFilter(filter, std::u16string_view(read(&CubeInfoRecord::cubeFilePath)));
    case LyrCubeInfoUseCount: return TestFieldFilter(filter, read(&CubeInfoRecord::useCount));
    case LyrCubeInfoOwnerId: return TestFieldFilter(filter, read(&CubeInfoRecord::ownerId));
    case LyrCubeInfoDBConnectionId: return TestFieldFilter(filter, LoginIdsOf(read(&CubeInfoRecord::user)));
    default: return false;  // 3, 4, 11, 19 and unknown ids
  }
}

// Entries are joined by AND, the filters inside one entry by OR. For the entries [A, B] and [C], a
// cube that fails A but passes B goes on to C, and C decides. The walk stops at the first entry
// with no passing filter, and later fields are then not read.
template <class Read>
bool Match(Read&& read, const CCondition& condition) {
  for (const CCondition::Entry* entry = condition.First(); entry != nullptr; entry = condition.Next(entry)) {
    bool passed = false;
    for (const CFieldFilter& filter : *entry) {
      if (TestFilter(read, filter)) {
        passed = true;
        break;
      }
    }
    if (!passed) return false;
  }
  return true;
}

// Keep the cases in step with TestFilter. The types differ on purpose in places: sizes and hit
// counts are matched as unsigned but set here as int32, and texts are copied into strings that the
// value owns.
template <class Read>
void FieldValue(Read&& read, int32_t field, CFieldValue& value) {
  switch (field) {
    case LyrCubeInfoInstanceId: value.Set(field, read(&CubeInfoRecord::cubeInstanceId)); break;
    case LyrCubeInfoDefinitionId: value.Set(field, read(&CubeInfoRecord::definitionId)); break;
    case LyrCubeInfoName: value.Set(field, std::u16string(read(&CubeInfoRecord::name))); break;
    case LyrCubeInfoOwnerName: value.Set(field, read(&CubeInfoRecord::ownerName).ToU16String()); break;
    case LyrCubeInfoStatus: value.Set(field, static_cast<int32_t>(read(&CubeInfoRecord::status))); break;
    case LyrCubeInfoSize: value.Set(field, read(&CubeInfoRecord::sizeKB)); break;
    case LyrCubeInfoHitCount: value.Set(field, read(&CubeInfoRecord::hitCount)); break;
    case LyrCubeInfoTotalHitCount: value.Set(field, read(&CubeInfoRecord::totalHitCount)); break;
    case LyrCubeInfoUpdateTime: value.Set(field, read(&CubeInfoRecord::updateTime)); break;
    case LyrCubeInfoLastHitTime: value.Set(field, read(&CubeInfoRecord::lastHitTime)); break;
    case LyrCubeInfoLastUpdateJobId: value.Set(field, read(&CubeInfoRecord::lastUpdateJobId)); break;
    case LyrCubeInfoCreationTime: value.Set(field, read(&CubeInfoRecord::creationTime)); break;
    case LyrCubeInfoFilePath: value.Set(field, std::u16string(read(&CubeInfoRecord::cubeFilePath))); break;
    case LyrCubeInfoUseCount: value.Set(field, read(&CubeInfoRecord::useCount)); break;
    case LyrCubeInfoOwnerId: value.Set(field, read(&CubeInfoRecord::ownerId)); break;
    case LyrCubeInfoDBConnectionId: {
      std::u16string text;
      // The value is one text made by the user record, whereas matching uses the set of login ids,
      // so the two forms of this field are not interchangeable.
      read(&CubeInfoRecord::user).get_DBConnectionID(text);
      value.Set(field, std::move(text));
      break;
    }
    default: break;  // no value
  }
}

// Reads a field of a record in place.
auto RecordReader(const CubeInfoRecord& record) {
  // The explicit `const auto&` return type matters: a plain lambda would return by value and copy
  // each string or user record it reads. The record is captured by reference and must outlive the
  // reader.
  return [&record](auto member) -> const auto& { return record.*member; };
}

// Reads a field of a cube info object (a copy, under its re-entrant lock).
auto ObjectReader(ZrCOMShared::CLYRCubeInfo& info) {
  // Returns by value, because a reference into the object would remain usable after GetField has
  // released its lock.
  return [&info](auto member) { return info.GetField(member); };
}

}  // namespace

bool TestFieldFilter(const CFieldFilter& filter, int32_t x) { return TestByOperator(filter, x); }
bool TestFieldFilter(const CFieldFilter& filter, uint32_t x) {
  // Any and NotAny get 0xFFFFFFFF as -1, while the comparisons see the same bits as 4294967295.
  if (filter.Op() == ZrCOMShared::LyrAny || filter.Op() == ZrCOMShared::LyrNotAny) {
    return TestByOperator(filter, static_cast<int32_t>(x));
  }
  return TestByOperator(filter, x);
}
bool TestFieldFilter(const CFieldFilter& filter, std::u16string_view x) { return TestByOperator(filter, x); }
bool TestFieldFilter(const CFieldFilter& filter, const GUID& x) { return TestByOperator(filter, x); }
bool TestFieldFilter(const CFieldFilter& filter, const GuidSet& x) { return TestByOperator(filter, x); }
bool TestFieldFilter(const CFieldFilter& filter, const ZrDataType::DateTime& x) { return TestByOperator(filter, x); }

bool TestCubeInfoFilter(const CubeInfoRecord& record, const CFieldFilter& filter) {
  return TestFilter(RecordReader(record), filter);
}

bool MatchCubeInfoRecord(const CubeInfoRecord& record, const CCondition& condition) {
  return Match(RecordReader(record), condition);
}

void GetCubeInfoRecordFieldValue(const CubeInfoRecord& record, int32_t field, CFieldValue& value) {
  FieldValue(RecordReader(record), field, value);
}

bool MatchCubeInfoCondition(ZrCOMShared::CLYRCubeInfo& info, const CCondition& condition) {
  if (condition.Empty()) return true;
  // Held across the whole walk. GetField locks for one read at a time, so without this guard
  // another thread could change the cube between two filters and the condition would be tested
  // against a mixture of states. The nested locking needs the lock to be re-entrant.
  ZrSynch::CriticalSection::SmartLock guard(info.GetObjectLock());
  return Match(ObjectReader(info), condition);
}

void GetCubeInfoFieldValue(ZrCOMShared::CLYRCubeInfo& info, int32_t field, CFieldValue& value) {
  ZrSynch::CriticalSection::SmartLock guard(info.GetObjectLock());
  FieldValue(ObjectReader(info), field, value);
}
