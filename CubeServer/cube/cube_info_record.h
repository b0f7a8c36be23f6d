// The fields of a cube info, as one plain value. CLYRCubeInfo keeps one under
// its object lock; the stream readers fill a copy and swap it in only when
// the whole record was read, so a damaged record never leaves a half-filled
// cube info behind.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "CubeServer/component/module_statics.h"
#include "CubeServer/include/host/query_statistics.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/comshared/cache_user_struct.h"
#include "platform/datatype/date_time.h"

namespace ZrCOMShared {

// Status bits the record itself knows of (the cube instance owns the rest).
namespace CubeInfoStatus {
inline constexpr uint32_t kBeingPublished = 0x1;
inline constexpr uint32_t kFilesWritten = 0x4;
inline constexpr uint32_t kInfoFileDirty = 0x8;
inline constexpr uint32_t kCubeFileDirty = 0x10;
inline constexpr uint32_t kLoaded = 0x20;
inline constexpr uint32_t kDataReady = 0x40;
inline constexpr uint32_t kLoading = 0x80;
inline constexpr uint32_t kUnloadingOrPersisting = 0x100;
// Bits 28-31 keep the key type of the files; never shown by Status.
inline constexpr uint32_t kKeyTypeMask = 0xF0000000u;
// Transient bits that a cube-info file never keeps.
inline constexpr uint32_t kTransientMask =
    kBeingPublished | kInfoFileDirty | kCubeFileDirty | kLoaded | kLoading | kUnloadingOrPersisting;  // 0x1B9
}  // namespace CubeInfoStatus

struct CubeInfoRecord {
  // In declared order.
  GUID cubeInstanceId{};                                    // 1
  GUID dataVersionId{};                                     // 2
  int32_t lastUpdateJobId = -1;                             // 3
  int32_t sizeKB = 0;                                       // 4
  uint32_t status = 0;                                      // 5
  int32_t hitCount = 0;                                     // 6
  int32_t totalHitCount = 0;                                // 7
  std::u16string name;                                      // 8
  GUID definitionId{};                                      // 9
  GUID definitionVersionId{};                               // 10
  ZrDataType::DateTime creationTime = kNoDate;              // 11 (the module's no-date value)
  ZrDataType::DateTime updateTime = kNoDate;                // 12, UTC
  int32_t useCount = 0;                                     // 13
  ZrCOM::Bstr promptDetails;                                // 14, may be null
  std::u16string cubeFilePath;                              // 15
  std::u16string serverName;                                // 16
  std::set<int32_t> localeIds;                              // 17, empty = all
  int32_t persistedSizeKB = 0;                              // 18
  CacheUserStruct user;                                     // 19
  ZrCOM::Bstr ownerName;                                    // 20, may be null
  GUID relatedObjectId{};                                   // 21
  ZrCOM::ComPtr<ICLYRQueryStatistics> queryStatistics;      // 22, may be null
  ZrDataType::DateTime lastHitTime = kNoDate;               // 23
  GUID ownerId{};                                           // 24
  int64_t count1 = 0;                                       // 25
  int64_t count2 = 0;                                       // 26
  bool definitionFlag = false;                              // 27
};

}  // namespace ZrCOMShared
