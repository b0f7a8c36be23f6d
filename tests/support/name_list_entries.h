// Pool entries for the cube name list's tests: an entry with a name and a
// total hit count, its name, and a condition that matches entries with hits.
#pragma once

#include <string>

#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/comshared/condition.h"

namespace NameListTest {

using Entry = ZrBase::SmartPtrI<CubeInfo>;

inline Entry MakeEntry(const std::u16string& name, LONG totalHits = 0) {
  Entry entry = MakeCounted<CubeInfo>();
  ZrCOMShared::CubeInfoRecord record = entry->GetInstance()->GetRecord();
  record.name = name;
  record.totalHitCount = totalHits;
  entry->GetInstance()->SetRecord(std::move(record));
  return entry;
}

inline std::u16string NameOf(const Entry& entry) {
  return entry->GetInstance()->GetField(&ZrCOMShared::CubeInfoRecord::name);
}

// Entries with at least one hit.
inline ZrCOMShared::CCondition HitCubes() {
  ZrCOMShared::CFieldValue none;
  none.Set(LyrCubeInfoTotalHitCount, int32_t{0});
  ZrCOMShared::CCondition condition;
  condition.Insert(ZrCOMShared::CFieldFilter(LyrCubeInfoTotalHitCount, ZrCOMShared::LyrLess, none));
  return condition;
}

}  // namespace NameListTest
