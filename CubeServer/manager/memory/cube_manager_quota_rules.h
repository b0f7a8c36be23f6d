// The per-user cube quota rules and the refusals of the project's limits on
// cubes (count and quota), shared by every operation that adds, imports or
// publishes a cube.
//
//   if (!CubeCountAllows(pool->ItemCount(), 1, maximum)) return RaiseCubeCountExceeded(maximum, projectName);
//   const bool within = ChargeUserQuota(userUsage_, ownerId, quotaKB, deltaKB, force);
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "CubeServer/include/guid_functions.h"
#include "CubeServer/manager/cube_manager_types.h"
#include "platform/com/types.h"

using UserQuotaMap = std::map<GUID, UserQuota, GuidLessC>;

// Charges (delta > 0) or refunds a user's cubes under the quota just read
// (-1: unlimited); true when the charge stays within it. The entry takes the
// new quota. A refund always passes. A charge over the quota is refused; with
// `force` its usage is stored all the same. A user's first entry is made by a
// charge within the quota or a forced one, never by a refund.
bool ChargeUserQuota(UserQuotaMap& map, const GUID& ownerId, int64_t quotaKB, LONG deltaKB, bool force);

// Whether `adding` more cubes fit beside `current` under `maximum`.
constexpr bool CubeCountAllows(int64_t current, int64_t adding, int32_t maximum) {
  return current + adding <= maximum;
}

// Raise the refusals with their codes and message keys; each returns its code.
// "KPL_CUBE_EXCEED_MAX_COUNT" (maximum, project name).
HRESULT RaiseCubeCountExceeded(int32_t maximum, std::u16string_view projectName);
// "KPL_CUBE_EXCEED_QUOTA" (owner name).
HRESULT RaiseQuotaExceeded(std::u16string_view ownerName);
// "KPL_CUBE_EXCEED_QUOTA3" (owner name, quota left MB, quota MB).
HRESULT RaiseQuotaExceeded3(std::u16string_view ownerName, LONG quotaLeftMB, LONG quotaMB);
