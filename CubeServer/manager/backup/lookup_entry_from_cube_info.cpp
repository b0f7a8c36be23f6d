/*
 * Files a cube id three maps deep: definition id, then level-2 key, then level-1 key. Both ids and
 * the level-1 key are read from the cube before any bucket is locked. An existing definition item
 * is extended in place under its bucket lock; otherwise a complete new item is built and offered
 * to the table.
 */
#include "CubeServer/manager/backup/lookup_entry_from_cube_info.h"

#include <set>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/guid_functions.h"

namespace LookupEntryFromCubeInfo {

HRESULT Add(CubeLookupTable& table, CLYRCubeInst& cube, const CLYRReportCacheL2MapKey& level2) {
  const GUID definitionId = cube.GetField(&ZrCOMShared::CubeInfoRecord::definitionId);
  const GUID cubeId = cube.GetField(&ZrCOMShared::CubeInfoRecord::cubeInstanceId);
  if (IsNullGuid(definitionId) != 0) return E_INVALIDARG;
  std::set<int32_t> localeIds;
  ZrCOMShared::CacheUserStruct user;
  if (const HRESULT hr = GetL1KeyFromCubeInfo(static_cast<ICLYRCubeInfo*>(&cube), localeIds, user); FAILED(hr)) {
    return hr;
  }
  const CubeLKUPL1Key level1(std::move(localeIds), std::move(user));

  // The item is made outside the bucket lock; a concurrent insert of the
  // same definition wins and the entry goes into its item.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      auto bucket = table.LockBucketOf(definitionId);
      if (!bucket) return E_UNEXPECTED;
      if (CubeLKUPItem* item = bucket.Get(definitionId)) {
        // operator[] adds a null pointer for a level-2 key not yet present, which the next line
        // fills.
        ZrBase::SmartPtrI<CubeLKUPL1Item>& level1Item = item->Entries()[level2];
        if (!level1Item) level1Item = MakeCounted<CubeLKUPL1Item>();
        // A level-1 item created just above is empty, so its emplace succeeds; S_FALSE therefore
        // means nothing changed and the bucket needs no dirty mark.
        if (!level1Item->Entries().emplace(level1, cubeId).second) return S_FALSE;
        bucket.MarkDirty();
        return S_OK;
      }
    }
    auto level1Item = MakeCounted<CubeLKUPL1Item>();
    level1Item->Entries().emplace(level1, cubeId);
    auto added = MakeCounted<CubeLKUPItem>(definitionId);
    added->Entries().emplace(level2, level1Item);
    if (table.Insert(added.Get(), definitionId)) return S_OK;
  }
  // Reached only when both passes found no item for the definition and both inserts were refused.
  return E_UNEXPECTED;
}

}  // namespace LookupEntryFromCubeInfo
