// Conditions over cube infos: the numbering of the cube-info fields, the
// value of one field, and the test of one cube against a search condition.
//
// The record functions read a CubeInfoRecord that the caller holds still: a
// cube instance passes its own record under its object lock, other callers a
// copy. The CLYRCubeInfo overloads take that copy under the object lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "CubeServer/cube/cube_info_record.h"
#include "platform/com/guid.h"
#include "platform/comshared/condition.h"
#include "platform/datatype/date_time.h"

namespace ZrCOMShared {
class CLYRCubeInfo;
}

// Field numbers of conditions, values, sorting and grouping. The numbers
// without a name are never matched and have no value.
enum CubeInfoFieldId : int32_t {
  LyrCubeInfoInstanceId = 1,    // GUID
  LyrCubeInfoDefinitionId = 2,  // GUID
  LyrCubeInfoProject = 3,       // read by the search request itself; never matches here
  LyrCubeInfoName = 5,          // text
  LyrCubeInfoOwnerName = 6,     // text
  LyrCubeInfoStatus = 7,        // int32, all 32 bits
  LyrCubeInfoSize = 8,          // uint32 KB (value: int32)
  LyrCubeInfoHitCount = 9,      // uint32 (value: int32)
  LyrCubeInfoTotalHitCount = 10,  // uint32 (value: int32)
  LyrCubeInfoUpdateTime = 12,   // date-time
  LyrCubeInfoLastHitTime = 13,  // date-time
  LyrCubeInfoLastUpdateJobId = 14,  // int32
  LyrCubeInfoCreationTime = 15,     // date-time
  LyrCubeInfoFilePath = 16,         // text
  LyrCubeInfoUseCount = 17,         // int32
  LyrCubeInfoOwnerId = 18,          // GUID
  // Matched as the set of login ids (the second GUID of every pair of the
  // user record); its value is the user record's connection-id text.
  LyrCubeInfoDBConnectionId = 20,
};

// One filter against the cube's value of its field, by the filter's operator:
// 0 v<x, 1 v<=x, 2 v>x, 3 v>=x, 4 v==x, 5 v<=x and w>=x (fails without a
// second value), 6 v.Any(x), 7 v.NotAny(x); any other operator fails. For
// the unsigned form, Any and NotAny see x as a signed int.
bool TestFieldFilter(const ZrCOMShared::CFieldFilter& filter, int32_t x);
bool TestFieldFilter(const ZrCOMShared::CFieldFilter& filter, uint32_t x);
bool TestFieldFilter(const ZrCOMShared::CFieldFilter& filter, std::u16string_view x);
bool TestFieldFilter(const ZrCOMShared::CFieldFilter& filter, const GUID& x);
bool TestFieldFilter(const ZrCOMShared::CFieldFilter& filter, const ZrCOMShared::GuidSet& x);
bool TestFieldFilter(const ZrCOMShared::CFieldFilter& filter, const ZrDataType::DateTime& x);

// The filter against the record's value of the filter's field; a field
// without a value (3, 4, 11, 19, unknown ids) never passes.
bool TestCubeInfoFilter(const ZrCOMShared::CubeInfoRecord& record, const ZrCOMShared::CFieldFilter& filter);

// True when every entry of the condition has a filter the record passes; an
// empty condition holds for every record, an entry without filters for none.
bool MatchCubeInfoRecord(const ZrCOMShared::CubeInfoRecord& record, const ZrCOMShared::CCondition& condition);

// Sets `value` (CFieldValue::Set) to the record's value of the field: GUIDs
// for 1, 2, 18; texts for 5, 6, 16 and 20 (the user record's connection-id
// text); int32 for 7 (all bits), 8, 9, 10, 14, 17; date-times for 12, 13,
// 15. Other ids leave `value` untouched.
void GetCubeInfoRecordFieldValue(const ZrCOMShared::CubeInfoRecord& record, int32_t field,
                                 ZrCOMShared::CFieldValue& value);

// The same over a cube info object. An empty condition is satisfied without
// taking the object lock.
bool MatchCubeInfoCondition(ZrCOMShared::CLYRCubeInfo& info, const ZrCOMShared::CCondition& condition);
void GetCubeInfoFieldValue(ZrCOMShared::CLYRCubeInfo& info, int32_t field, ZrCOMShared::CFieldValue& value);
