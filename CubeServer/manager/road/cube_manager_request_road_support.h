// What the request road's source files share: the values they read from a
// report instance, the request and match records the matching hands to the
// linking, the log and raise helpers, and the read of the manager's fields
// for the road's free functions.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/user_session.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/com/com_ptr.h"

namespace RequestRoad {

namespace RIValue = ReportInstanceValue;

// A report instance whose execution type the road does not serve.
inline constexpr HRESULT kUnsupportedExecutionType = MakeHResult(0x80041039u);

// Cube counters of a report instance the road adds to.
inline constexpr LONG kCounterConnectionMatching = 8;
inline constexpr LONG kCounterCubeUsed = 11;
// Cube option flag: the instance carries its own database-connection ids.
inline constexpr LONG kOwnConnectionList = 0x2;
// Cube status bit of an incremental refresh that goes on without claiming.
inline constexpr LONG kStatusRefreshKeepsCube = 0x4000;
// Incremental flag: the refresh works on the cube's instance itself.
inline constexpr LONG kIncrementalOnBase = 0x1;
// Search mode of the other nodes' tables that answers 1 for "not found".
inline constexpr LONG kRemoteLookupOnly = 5;
// Option word bit 0: matching takes the database connections into account.
inline constexpr uint32_t kConnectionAwareMatching = 0x1;
// Publish mode of a definition whose republish needs no look-up.
inline constexpr LONG kPublishModeDirect = 1;
// Locale mode of the project that names one locale per user.
inline constexpr LONG kLocaleModeDefinition = 2;
inline constexpr LONG kLocaleModeUser = 3;
// Definition kind whose view does not count a cube hit.
inline constexpr LONG kKindWithoutStatistics = 12;
// Definition kind whose refresh copies only the cube objects.
inline constexpr LONG kKindCubeObjectsOnly = 2;

inline bool IsStatusClass2(LONG status) { return (static_cast<uint32_t>(status) & 0x8000003Eu) == 2u; }
inline bool IsStatus1(LONG status) { return (static_cast<uint32_t>(status) & 0x8000003Fu) == 1u; }

// Records on the ("Cube Server", "Trace") and ("Cube Server", "Error") routers.
using CubeInstLog::Error;
using CubeInstLog::Trace;

// A report instance in a log text.
inline ZrLog::HexArgument InstanceText(const void* instance) {
  return ZrLog::Hex(reinterpret_cast<uintptr_t>(instance));
}

// Raises `code` with the arguments under its own key, or under `key`.
template <class... Args>
HRESULT RaiseWithKey(HRESULT code, std::string_view key, const Args&... args) {
  LYRComError::MessageFormatter formatter(code);
  ((formatter << args), ...);
  return LYRComError::ReportCubeServerError(code, formatter, key);
}
template <class... Args>
HRESULT Raise(HRESULT code, const Args&... args) {
  return RaiseWithKey(code, MessageKeyOf(code), args...);
}

// What the matching copies from the manager under its lock. The tables, the
// cluster service, the object source and the statistics sink stay valid
// while the view lives: the view pins them (the manager releases nothing a
// pin may use before the pin ends), or, when no pin was free, holds
// references of its own.
struct ManagerView {
  bool initialised = false;
  CubeLookupTable* lookup = nullptr;
  CubePoolTable* pool = nullptr;
  ICLYRClusterService* clusterService = nullptr;
  ICLYRObjectSource* objectSource = nullptr;
  uint32_t optionWord = 0;
  GUID projectId{};
  bool definitionFlagged = false;  // filled by ReadFlagged
  // What the user's connection record is built from.
  LONG localeMode = 0;
  GUID connectionReferenceId{};
  std::vector<GUID> projectConnections;  // read only for connection-aware matching
  // What the retrieval of the matched cube reads.
  CLYRCubeManager::RetrieveSettings retrieve;

  ZrSynch::DeferredRelease::Pin pin;
  // The references taken when there was no pin.
  struct Held {
    ZrBase::SmartPtrI<CubeLookupTable> lookup;
    ZrBase::SmartPtrI<CubePoolTable> pool;
    ZrCOM::ComPtr<ICLYRClusterService> clusterService;
    ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  } held;
};

// The manager's fields for the road's free functions, read through the
// road's read gate, or under the manager lock while a change of them runs
// (the class gives them to its own members only).
struct ManagerFields : CLYRCubeManager {
  static ManagerView Read(CLYRCubeManager& manager);
  // Under the manager lock or a pass of the road's gate.
  static void Copy(CLYRCubeManager& manager, ManagerView& view);
  // Whether the definition is in the flagged-definitions set; false when
  // the manager is no longer initialised (`initialised` tells).
  static bool ReadFlagged(CLYRCubeManager& manager, const GUID& definitionId, bool* initialised);
};

// Fills the user record's connection pairs from the manager's fields read
// into `view`; `session` and `flag` are used when `instance` is null.
HRESULT FillUserConnections(const ManagerView& view, ICLYRReportInstance* instance, IUnknown* session,
                            ZrCOMShared::CacheUserStruct* user, bool flag);

// One request as the matching read it, for the linking.
struct Request {
  ICLYRReportInstance* instance = nullptr;  // R; the caller holds it
  GUID definitionId{};
  LONG executionType = RIValue::kExecutionDefault;
  LONG reportFlags = 0;
  LONG cubeStatus = 0;
  LONG cubeOptions = 0;
  bool docDS = false;
  bool recordStatistics = false;
  CLYRReportCacheL2MapKey level2;
  CubeLKUPL1Key level1;

  bool IsCubeReport() const { return executionType == RIValue::kExecutionCubeReport; }
  bool IsView() const { return executionType == RIValue::kExecutionView; }
  bool IsRefresh() const { return executionType == RIValue::kExecutionIncrementalRefresh; }
  bool StatusClass2() const { return IsStatusClass2(cubeStatus); }
};

// The cube a request was matched with.
struct Match {
  ZrCOM::ComPtr<ICLYRReportInstance> cubeReport;  // C, one use counted on it
  GUID cubeId{};
  GUID dataVersionId{};                  // zero for a local match
  ZrBase::SmartPtrI<CubeInfo> poolEntry;  // the local match's entry; null for a remote one
  bool remote = false;
};

// The user session (user runtime) of the instance, or `given` without an
// instance; E_FAIL when there is none.
HRESULT UserSessionOf(ICLYRReportInstance* instance, IUnknown* given, ZrCOM::ComPtr<ICLYRUserSession>& session);
// The user's display locale for the project, for the locale names of a
// message (0 when the instance gives none).
LONG DisplayLocaleOf(ICLYRReportInstance* instance, const GUID& projectId);
// The level-2 key of a report: its prompt answers, when it has any (the key
// stays empty otherwise).
HRESULT MakeLevel2Key(ICLYRReportInstance* instance, CLYRReportCacheL2MapKey& key);

// Links R to the matched cube (the guard of C's use is the caller's).
HRESULT LinkMatchedCube(CLYRCubeManager& manager, const Request& request, Match& match);

}  // namespace RequestRoad
