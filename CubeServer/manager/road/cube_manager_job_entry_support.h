// The steps of CLYRCubeManager::CreateEntryForJob that its source files
// share: what the job's report instance gives, what is copied from the
// manager, and the entry found, made or claimed.
#pragma once

#include <string>

#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/manager/tables/cube_lookup_key.h"
#include "CubeServer/manager/tables/cube_lookup_l2_key.h"
#include "CubeServer/manager/cube_manager_types.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/com/com_ptr.h"

class CLYRCubeManager;
struct ICLYRObjectSource;

namespace JobEntry {

// The job's report instance and what it gives.
struct JobRequest {
  ICLYRReportInstance* instance = nullptr;  // the caller holds it
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  ZrCOM::ComPtr<ICLYRObjectInfo> info;  // the definition's object information
  LONG job = -1;
  GUID definitionId{};
  CLYRReportCacheL2MapKey level2;
  CubeLKUPL1Key level1;
  GUID userId{};        // for the statistics of a new entry
  GUID secondUserId{};
};

// What the entry copies from the manager under its lock.
struct JobTables {
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  GUID projectId{};
  LONG projectLocale = 0;
};

// The entry the job publishes into.
struct JobEntryState {
  GUID cubeId{};
  ZrBase::SmartPtrI<CubeInfo> poolEntry;
  bool created = false;  // a new pool entry; otherwise a pooled cube to claim
  DATE start = 0.0;      // around the new entry's creation
  DATE end = 0.0;
  ZrCOM::ComPtr<ICLYRReportInstance> cubeReport;  // a claimed cube's data, when it could be handed out
};

// The definition, its object information and the job id. S_OK with a null
// `info` when the definition names no object information.
HRESULT ReadJobDefinition(ICLYRReportInstance* instance, JobRequest& request);
// The user ids of the instance's user session (E_FAIL without a session).
HRESULT ReadJobUser(ICLYRReportInstance* instance, JobRequest& request);

// Finds the pooled cube that the report's keys name (S_OK, not created),
// or makes a new pool entry and enters it in the look-up table (S_OK,
// created). S_FALSE in look-up-only mode when there is nothing to find;
// kEntryNotAdded when another job entered the same report first.
HRESULT FindOrAddJobEntry(CLYRCubeManager& manager, const JobRequest& request, const JobTables& tables,
                          bool lookupOnly, JobEntryState& entry);

// Claims the found cube for the job: a cube held by another job raises
// 0x8006473E (its job in `holderJobId`), an inactive one 0x800645E2. A
// report renamed since gives the cube its new name; `oldName` and `newName`
// tell the caller how to move it in the name list (equal: not renamed).
HRESULT ClaimCubeForJob(const JobRequest& request, const JobTables& tables, JobEntryState& entry, LONG* holderJobId,
                        std::u16string& oldName, std::u16string& newName);

// Links the job's instance to the cube's data, or to a matching cube of
// another node, when its definition asks for that.
HRESULT LinkJobToCubeData(CLYRCubeManager& manager, const JobRequest& request, const JobEntryState& entry);

}  // namespace JobEntry
