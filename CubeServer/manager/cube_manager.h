// CLYRCubeManager: the cube manager of one project. The cube-server component
// creates one, initialises it with the host object, hands it report instances
// and shuts it down; every cube of the project lives in its pool table and is
// found through its look-up table.
//
// This header is the one declaration of the manager that every manager and
// admin source file shares: the fields in their declared order and every
// operation, grouped by the source files that define them. An operation is
// added by writing its body in the group's own .cpp file (the life cycle here,
// tables/, road/, memory/, pool/ and backup/ beside this header, the
// single-cube operations in CubeServer/admin/); the declarations below already
// carry the arguments the callers use. The operations that the admin slots
// run are virtual, so that a test can watch which one a slot runs and with
// what.
//
// Locking: the object lock (GetObjectLock(), category 504, "the manager
// lock") guards the settings, memory usage, quota map, flags, thread objects
// and the deferred-deletion map. Callers copy what they need under it and
// release it before a bucket lock is taken; the only locks ever taken under
// it are the module globals' account lock (-3) and the pool buckets (507) of
// the operations that say so. The cluster lock (513) guards the cluster map
// and the node queues and nothing else is taken under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/include/cube_admin_interfaces.h"
#include "CubeServer/include/cube_manager_seam.h"
#include "CubeServer/include/cube_manager_services.h"
#include "CubeServer/include/guid_functions.h"
#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/include/synch_smart_ptr.h"
#include "CubeServer/manager/cube_manager_types.h"
#include "CubeServer/manager/pool/cube_name_list.h"
#include "CubeServer/manager/memory/loaded_cube_list.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/com/interface_map.h"
#include "platform/com/object_base.h"
#include "platform/datatype/date_time.h"
#include "platform/synch/atomic_long.h"
#include "platform/synch/critical_section.h"
#include "platform/synch/deferred_release.h"
#include "platform/synch/event.h"
#include "platform/synch/read_gate.h"
#include "platform/synch/thread.h"

class CLYRCubeInst;
class CLYRLoadCubeEvaluation;
class CLYRReportCacheL2MapKey;
class CubeLKUPL1Key;
struct CubeImportRun;
struct ICLYRClusterService;
struct ICLYRCubeChangeListener;
struct ICLYRCubeInfo;
struct ICLYRCubeInfos;
struct ICLYRCubeNotificationSink;
struct ICLYREvaluationUnitService;
struct ICLYRHost;
struct ICLYRObjectSource;
struct ICLYRProjectSettings;
struct ICLYRReportInstance;
struct ICLYRSecondCubeChangeListener;
struct ICLYRServerConfiguration;
struct ICLYRServerObject;
struct IDispatch;
struct SearchFilters;
namespace ZrMessage {
struct ICLYRWriteMessage;
}
namespace KeyManager {
class KeyManager;
}
namespace ZrCOMShared {
class CacheUserStruct;
}

// Settings and values the manager starts from, before any setting is read.
namespace CubeManagerDefault {
inline constexpr int32_t kMaxCubeCount = 1000;
inline constexpr int64_t kMaxCubeMemoryKB = 262144;  // 256 MB
inline constexpr int64_t kCubeQuotaKB = 102400;      // 100 MB: also what an invalid quota setting gives
inline constexpr int32_t kBucketExponent = 3;
inline constexpr int32_t kIndexCheckMinutes = 30;
inline constexpr int32_t kIndexCheckUpperBoundPercent = 500;
inline constexpr int32_t kEncryptionMode = -3;       // plain files
inline constexpr int32_t kNoUnit = -9999;            // no processing unit reserved
inline constexpr LONG kBackupStepMs = 1000;          // sleep slice of the backup thread
}  // namespace CubeManagerDefault

// Pool operation codes of CLYRCubeManager::PoolOp; any other code visits
// every cube and does nothing.
namespace PoolOpCode {
inline constexpr LONG kDeleteAll = 1;
inline constexpr LONG kDropBeforeShutdownBackup = 2;
inline constexpr LONG kLoadAllCubeInfos = 3;
inline constexpr LONG kLoadCubes = 4;
inline constexpr LONG kUnloadAll = 6;
inline constexpr LONG kPersistAll = 9;
inline constexpr LONG kActivateAll = 10;
inline constexpr LONG kDeactivateAll = 11;
inline constexpr LONG kDropNodeCubes = 12;
inline constexpr LONG kValidateAll = 13;
}  // namespace PoolOpCode

// Operation codes of CLYRCubeManager::CubeOp: one action on each selected
// instance of a cube.
namespace CubeOpCode {
inline constexpr ULONG kDelete = 1;
inline constexpr ULONG kPageIn = 4;
inline constexpr ULONG kCollectInfos = 5;
inline constexpr ULONG kPageOut = 6;
inline constexpr ULONG kResubmit = 8;
inline constexpr ULONG kPersist = 9;
inline constexpr ULONG kActivate = 10;
inline constexpr ULONG kDeactivate = 11;
inline constexpr ULONG kCollectLocalInfos = 14;
inline constexpr ULONG kSuperseded = 15;
}  // namespace CubeOpCode

class CLYRCubeManager : public IDispatchImpl<ILYRCubeAdmin>,
                        public ICLYRCubeAdmin,
                        public ICubeManager,
                        public ICLYRCubeManagerServices,
                        public ISupportErrorInfo,
                        public CComObjectRootEx {
 public:
  // The automation admin interface comes first, so that it also answers
  // IUnknown.
  using InterfaceMap = ZrCOM::InterfaceMap<ILYRCubeAdmin, ICLYRCubeAdmin, ZrCOM::As<IDispatch, ILYRCubeAdmin>,
                                           ICubeManager, ICLYRCubeManagerServices>;

  CLYRCubeManager();
  // Shuts the manager down when it is still initialised, then frees the rest.
  virtual ~CLYRCubeManager();

  // IUnknown comes from the CComObject wrapper; named here so that a pointer
  // to the class can be counted without naming one of its interfaces.
  HRESULT QueryInterface(REFIID iid, void** object) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // ---------------------------------------------------------------------
  // Life cycle and settings (cube_manager_init.cpp, cube_manager_shutdown.cpp,
  // cube_manager_settings.cpp, cube_manager_context.cpp)

  // ICubeManager
  HRESULT Init(ICLYRHost* host) override;
  HRESULT Uninit() override;
  // Only the configuration object is read; `first` is handed on unread.
  HRESULT RefreshSettings(IUnknown* first, ICLYRServerConfiguration* configuration) override;

  // ISupportErrorInfo: S_OK for the two admin interfaces, else S_FALSE.
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

  // The manager's own virtual operations after its destructor.
  // Restores the pool and look-up tables from the project folder at the end
  // of Init (cube_manager_restore.cpp).
  virtual HRESULT RestoreCache(bool loadAtStart);
  // Reads the locale mode, the connection reference id, the project's
  // database-connection ids and the project locale.
  virtual HRESULT LoadProjectContext();

  HRESULT hReadBackupDelay();
  void hSetCubeQuota(LONG megabytes);
  std::u16string hGetProjectIdString();
  // ICLYRCubeManagerServices: sets the process-wide collation locale once
  // from the server configuration.
  HRESULT hInitServerCollationLocale() override;
  // Composes the project folder into the cube directory and creates its base.
  HRESULT hComposeCubeDirectory();

  // ---------------------------------------------------------------------
  // Request road (cube_manager_request_road.cpp)

  // ICubeManager: admin slot 47.
  HRESULT ProcessCubeReport(ICLYRReportInstance* instance, LONG* jobId) override;
  // ICubeManager: for the component's cube-source operations.
  HRESULT GetCubeInstanceForSource(const GUID& cubeId, const GUID& dataVersionId, ICLYRReportInstance** instance,
                                   LONG retrieveOptions) override;
  HRESULT LinkViewReport(ICLYRReportInstance* instance, LONG statisticsCode);
  HRESULT LinkByInstanceId(ICLYRReportInstance* instance, LONG statisticsCode);
  // The three look-up keys of a report instance (level 2 stays empty without
  // prompt answers).
  HRESULT BuildLookupKeys(ICLYRReportInstance* instance, GUID* definitionId, CLYRReportCacheL2MapKey* level2,
                          CubeLKUPL1Key* level1);
  HRESULT CollectLocaleIds(ICLYRReportInstance* instance, std::set<LONG>* localeIds, bool* localeDependent);
  // Fills the user record's connection pairs; `session` and `flag` are used
  // when `instance` is null; `unused` is not read.
  HRESULT hFillUserDBConnections(ICLYRReportInstance* instance, IUnknown* session,
                                 ZrCOMShared::CacheUserStruct* user, LONG unused, bool flag);

  // ---------------------------------------------------------------------
  // Pool operations (cube_manager_pool_ops.cpp)

  // `hostName` is read by op 12 only, `startList` by op 4 only.
  virtual HRESULT PoolOp(LONG op, bool requireInitialised, const std::u16string& hostName = {}, bool startList = false);
  // The loading-at-start flag, read under the manager lock.
  bool IsLoading();

  // ---------------------------------------------------------------------
  // Memory governance and quotas (cube_manager_memory.cpp, cube_manager_quota.cpp,
  // cube_manager_index_check.cpp)

  // Charges (delta > 0) or refunds memory; with an instance the loaded-cube
  // list follows. True when charged.
  bool UpdateMemUsage(LONG deltaKB, CLYRCubeInst* instance, LONG* neededKB = nullptr, bool force = false,
                      int64_t* usageKB = nullptr);
  // ICLYRCubeManagerServices
  bool ReleaseMemUsage(CLYRCubeInst* instance) override;
  HRESULT ReserveMemUsage(CLYRCubeInst* instance, bool allowSwap) override;
  bool Swap(LONG deltaKB, LONG* neededKB, CLYRCubeInst* instance, LONG attempt, int64_t* usageKB);
  // Unloads least-recently-used cubes (never `spare`) until `targetKB` are
  // freed or none is left; always 0.
  HRESULT FreeMemUsage(LONG targetKB, LONG* freedKB, CLYRCubeInst* spare);
  // ICubeManager: the same for the module globals, sparing none.
  HRESULT FreeMemUsage(LONG targetKB, LONG* freedKB) override;
  // 0 done, 1 skipped.
  LONG hDropIndexesToLowerBound(LONG neededKB, LONG* gainedKB);
  virtual LONG CubeIndexCheck();
  bool hUpdateUserCubeUsage(LONG deltaKB, CLYRCubeInst* instance, bool force, const GUID* ownerId = nullptr);
  HRESULT hGetUserCubeQuota(const GUID& ownerId, int64_t* quotaKB);
  HRESULT RefreshUserCubeQuotas();

  // ---------------------------------------------------------------------
  // Index backup, restore and threads (cube_manager_backup.cpp,
  // cube_manager_backup_copy.cpp, cube_manager_restore.cpp,
  // cube_manager_backup_thread.cpp)

  // 0 written, 1 not written, or the encryption's failure. `ids` may be null.
  HRESULT BackupIndex0(uint32_t bucketCount, const std::u16string& path, const std::vector<GUID>* ids);
  HRESULT LoadIndex0(const std::u16string& path, uint32_t* bucketCount, bool pool);
  HRESULT BackupCubePool(CubePoolTable* table, const std::vector<GUID>& loadedIds);
  HRESULT BackupCubeLKUP(CubeLookupTable* table);
  virtual HRESULT BackupCache(bool skipPersist);
  HRESULT hShutdownBackup();
  HRESULT hGetLoadedCubeIds(std::vector<GUID>* ids);
  virtual HRESULT RequestBackup();
  HRESULT CopyIndexFiles(const std::u16string& targetFolder);
  // Bodies of the backup and loader threads.
  void hRunBackupThread(LONG stepMs);
  void hRunInfoLoader(LONG unused);
  // Start-up recovery (unindexed_cube_recovery.cpp). Pools an empty entry
  // for every cube-info file of the project folder that no entry of `pool`
  // names and whose cube was not deleted; PoolOp 3 then reads it. Entries of
  // cubes marked deleted leave the pool, and their files go to the deferred
  // deletions again. The number pooled.
  int32_t hPoolUnindexedCubes(CubePoolTable* pool);
  // Gives every pooled local cube that no look-up entry names one made from
  // its cube info (the cube is loaded for its prompt answers); a cube for
  // which that fails is reported by name and stays pooled.
  void hMakeMissingLookupEntries();

  // ---------------------------------------------------------------------
  // Job entries and publishing (cube_manager_job_entry.cpp, cube_manager_update.cpp)

  HRESULT CreateEntryForJob(ICLYRReportInstance* instance, LONG* jobId, bool lookupOnly, bool remoteRetry);
  HRESULT CreatePoolEntry(CubePoolTable* pool, ICLYRReportInstance* instance, const GUID& cubeId,
                          const CubeLKUPL1Key& level1, CubeInfo** entry);
  // ICubeManager: admin slot 48.
  HRESULT UpdateCubeInst(ICLYRReportInstance* instance, LONG publishOptions) override;
  // ICubeManager: hCopyRIObjects for the component.
  HRESULT CopyReportObjects(ICLYRReportInstance* source, ICLYRReportInstance* target, LONG mode) override;
  HRESULT hCopyRIObjects(ICLYRReportInstance* source, ICLYRReportInstance* target, LONG mode);
  // 0 with true when a personalised attribute is found, S_FALSE with false.
  HRESULT hHasPersonalizedAttributes(IUnknown* definition, bool* found);

  // ---------------------------------------------------------------------
  // Remote cube search (CubeServer/cluster/cube_manager_remote_search.cpp)

  HRESULT hFindRemoteCubeInst(LONG mode, const GUID& definitionId, const CLYRReportCacheL2MapKey* level2,
                              const CubeLKUPL1Key& level1, GUID* dataVersionId, GUID* cubeId,
                              ICLYRReportInstance** instance, bool recordStatistics);
  // ICLYRCubeManagerServices
  HRESULT hLoadRemoteCubeInfo(const GUID& cubeId, const std::u16string& nodeDirectory) override;

  // ---------------------------------------------------------------------
  // Cube operations (CubeServer/admin/: cube_manager_paging.cpp,
  // cube_manager_delete.cpp, cube_manager_activation.cpp, cube_manager_retrieve.cpp,
  // cube_manager_host_channels.cpp, cube_manager_statistics.cpp)
  //
  // `context` and `value` are only handed on to the statistics sink (the
  // caller's user id and a second caller value); internal callers pass the
  // null GUID.

  virtual HRESULT PageOutCubeInst(CLYRCubeInst* instance, const GUID& context = GUID_NULL, const GUID& value = GUID_NULL);
  // ICLYRCubeManagerServices
  HRESULT PageInCubeInst(CLYRCubeInst* instance, ICLYRReportInstance** reportInstance, bool allowSwap,
                         bool startList, const GUID& context, const GUID& value) override;
  // 0 deleted, 1 not pooled.
  virtual HRESULT DeleteCubeInst(CubePoolTable* pool, const GUID& cubeId, bool announce, const GUID& context = GUID_NULL,
                         const GUID& value = GUID_NULL);
  HRESULT DeleteCubeInstById(const GUID& cubeId);
  virtual HRESULT ActivateCubeInst(CLYRCubeInst* instance, const GUID& context = GUID_NULL, const GUID& value = GUID_NULL);
  // 1 when already inactive.
  virtual HRESULT DeactivateCubeInst(CLYRCubeInst* instance, bool announce, const GUID& context = GUID_NULL,
                             const GUID& value = GUID_NULL);
  HRESULT RemoveFromPool(CubePoolTable* pool, const GUID& cubeId, LONG sizeKB, bool foreign);
  virtual HRESULT GetCubeInst(const GUID& cubeId, GUID* dataVersionId, ICLYRReportInstance** reportInstance,
                      bool recordStatistics, LONG retrieveOptions, LONG statisticsCode);
  HRESULT RetrieveCubeInst(ICLYRObjectSource* objectSource, CLYRCubeInst* instance, GUID* dataVersionId,
                           ICLYRReportInstance** reportInstance, bool recordStatistics, LONG retrieveOptions,
                           LONG statisticsCode);
  // What a retrieval reads of the manager, copied in one hold of its lock.
  struct RetrieveSettings {
    LONG keyType = 0;
    std::string key;
    bool cubeUpgrade = false;
    GUID projectId{};
    // Null when there is none or not initialised; valid while heldSink holds
    // it, or while the reader's pin of roadPins_ lasts.
    IUnknown* statisticsSink = nullptr;
    ZrCOM::ComPtr<IUnknown> heldSink;
  };
  // Takes the manager lock. `pinned`: the caller holds a pin of roadPins_
  // for as long as it uses the settings, and no reference is taken.
  RetrieveSettings hReadRetrieveSettings(bool pinned = false);
  // The same under the manager lock or a pass of roadGate_.
  RetrieveSettings hCopyRetrieveSettings(bool pinned);
  // The same with the settings a caller has already read.
  HRESULT RetrieveCubeInst(const RetrieveSettings& settings, ICLYRObjectSource* objectSource, CLYRCubeInst* instance,
                           GUID* dataVersionId, ICLYRReportInstance** reportInstance, bool recordStatistics,
                           LONG retrieveOptions, LONG statisticsCode);
  void hReleaseReplacedInstance(const GUID& cubeId, CubeInfo* entry, CubePoolTable* pool);
  HRESULT hGetCubeNotificationSink(ICLYRCubeNotificationSink** sink);
  // With a reference added.
  HRESULT hGetCubeChangeListener(ICLYRCubeChangeListener** listener);
  // The second listener with a reference added (null when it cannot be
  // reached); S_OK, or E_POINTER for a null out.
  HRESULT hGetCubeChangeListener2(ICLYRSecondCubeChangeListener** listener);
  HRESULT hGetStatisticsSink(IUnknown** sink);
  void hRecordCubeStatistics(CLYRCubeInst* instance, LONG eventCode, DATE start, DATE end, const GUID& cubeId,
                             const GUID& context = GUID_NULL, const GUID& value = GUID_NULL);
  // The same to a sink and project id the caller has read.
  static void hRecordCubeStatisticsTo(IUnknown* sink, const GUID& projectId, CLYRCubeInst* instance, LONG eventCode,
                                      DATE start, DATE end, const GUID& cubeId, const GUID& context,
                                      const GUID& value);
  void hGetCubeRepublishAction(ICLYRReportInstance* instance, LONG* actionCode);

  // ---------------------------------------------------------------------
  // Cluster synchronisation (CubeServer/cluster/)

  // The callers build the arrays and keep them; `promptAnswers` may be null.
  virtual HRESULT BroadcastCubeChange(ICLYRClusterService* service, const GUID& projectId, LONG count, const ULONG* opCodes,
                              ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers);
  HRESULT AddForeignCube(CubePoolTable* pool, const std::u16string& nodeCubePath, const GUID& cubeId,
                         ICLYRCubeInfo* cubeInfo, ICLYRCubeInfo** added, bool notify);
  // Pools a foreign cube's entry made beforehand; kCubeIdPooled when the id
  // is pooled already.
  HRESULT hPoolForeignEntry(CubePoolTable* pool, const GUID& cubeId, CubeInfo* entry, ICLYRCubeInfo** added,
                            bool notify);
  HRESULT hComposeClusterCubePath(const std::u16string& nodeName, const std::u16string& announcedPath, BSTR* path);
  bool hIsClusterNodeDown(const std::u16string& nodeName);
  bool hIsCubeLoadedOnThisServer(ICLYRObjectSource* metadataSource, const GUID& definitionId);
  // Works off the deferred deletions (with `checkAge` only those old enough).
  HRESULT CleanUpDeletedCubes(bool checkAge);
  // One batch of another node's cube changes, as the host delivers it:
  // applied at once, or queued while the sender's table is not ready.
  HRESULT hReceiveClusterCubeChange(LONG count, const std::u16string& sender, const ULONG* opCodes,
                                    ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers);
  // Applies a batch of `sender` to the pool and to the sender's table.
  HRESULT ClusterCubeChange(LONG count, const std::u16string& sender, const ULONG* opCodes,
                            ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers);
  // Appends a batch to the sender's queue (under the cluster lock); `ids`
  // are the cubes' ids, read before the lock (a cube info's getters take the
  // cube's own lock, never taken under the cluster lock).
  HRESULT QueueMessages(LONG count, const std::u16string& sender, const ULONG* opCodes,
                        ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers, const std::vector<GUID>& ids);
  // Moves the first `count` messages of the node's queue into the three
  // arrays (each entry with its own reference) and erases the node's queue.
  HRESULT hTakeQueuedMessages(LONG count, const std::u16string& node, ClusterMessageQueue* queue,
                              std::vector<ULONG>* opCodes, std::vector<ZrCOM::ComPtr<ICLYRCubeInfo>>* cubeInfos,
                              std::vector<ZrCOM::ComPtr<IUnknown>>* promptAnswers);
  // Keeps or deletes (with announcement) the local cube that answers the same
  // request as another node's cube.
  HRESULT hKeepOrRemoveLocalCube(ICLYRCubeInfo* remote, IUnknown* promptAnswers);
  // Reads a node that joined: its look-up table from its index files, its
  // cubes as foreign cubes, then the messages queued for it meanwhile. A
  // failed refresh erases the node's entry again.
  HRESULT RefreshClusterLKUPTable(const std::u16string& node, ICLYRClusterNodeInfo* nodeInfo);
  // Erases the node's entry and queue; the released table goes after the lock.
  void hRemoveClusterNode(const std::u16string& node);
  // Rebuilds the prompt-answer objects of a node's freshly read table.
  HRESULT hResolveRemoteLKUPTable(CubeLookupTable* table);
  // Adds every cube the node's table names as a foreign cube read from
  // `nodePath`; with loading at start and processing units, the page-ins of
  // the node's active cubes are appended to `pageIns`, most used first.
  HRESULT hLoadRemoteCubes(const std::u16string& node, const std::u16string& nodePath, CubeLookupTable* table,
                           std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>>* pageIns);
  // A cube a node's table names: the node, the report and the cube's id.
  struct NamedRemoteCube {
    const std::u16string& node;
    GUID definitionId;
    GUID cubeId;
  };
  // False, and the pooled cube is dropped, when the cube is no foreign cube
  // of that node and report.
  bool hKeepRemoteCube(CubePoolTable& pool, const NamedRemoteCube& named);
  // Hands the page-ins of a node that became ready to the processing units.
  HRESULT hPageInRemoteCubes(const std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>>& pageIns);

  // ---------------------------------------------------------------------
  // Operations over a cube's instances and the look-up table
  // (CubeServer/admin/cube_manager_cube_op.cpp, cube_manager_lkup_op.cpp,
  // cube_manager_resubmit.cpp; the refresh job in cube_manager_refresh_job.cpp)

  // The aggregate over the tables walked: the first failure, else 0 (or the
  // last action's positive result); KPL_CUBEENTRY_NOT_FOUND only when no
  // table held the cube.
  virtual HRESULT CubeOp(const GUID& cubeKey, ULONG opCode, ICLYRCubeInfos* collection, IUnknown* context,
                         const GUID* selector);
  // One table's walk of CubeOp (the local one or another node's).
  HRESULT hCubeOpOnTable(CubeLookupTable* table, const GUID& cubeKey, ULONG opCode, ICLYRCubeInfos* collection,
                         IUnknown* context, const GUID* selector);
  virtual HRESULT LKUPOp(LONG opCode, bool requireInitialised, IUnknown* context = nullptr,
                         const GUID* filter = nullptr);
  // LKUPOp's op 8: resubmits the report of every active cube that no job is
  // publishing, with its prompt answers; with a filter only cubes whose
  // related object id is null or equals it. 0, or 0x800645DC (not
  // reported) when `requireInitialised` and the manager is not initialised.
  HRESULT hResubmitActiveCubes(bool requireInitialised, IUnknown* context, const GUID* filter);
  // Resubmits a cube's report as a job of the host, with the prompt answers
  // (XML text, may be null) and a request context made from the caller's.
  // E_INVALIDARG unless `callerContext` is one of this module's own request
  // contexts, whose values are copied into the job's context.
  virtual HRESULT hSubmitCubeRefreshJob(ICLYRObjectSource* objectSource, ICLYRProjectSettings* settings,
                                        const GUID& definitionId, LPCOLESTR promptAnswers, IUnknown* callerContext);
  // The empty write message a refresh job's context is built around (its two
  // children are made by it).
  virtual HRESULT hNewRefreshMessage(ZrMessage::ICLYRWriteMessage** message);

  // ---------------------------------------------------------------------
  // Cube-info search and bulk operations (admin/cube_manager_search_collect.cpp;
  // admin slots 41 and 42 in admin/cube_manager_search.cpp and
  // admin/cube_manager_bulk.cpp; the requests are read by
  // admin/cube_search_request.h)

  // The pool's cubes that the filters select, each with its own reference
  // (or its id): through the direct look-ups when they are the whole
  // selection, else by a walk over every bucket. A selected cube whose
  // definition is gone is deleted with announcement and left out. 0, or
  // KPL_CUBEMANANGER_NOT_INITIALIZED.
  HRESULT CollectMatchingCubes(const SearchFilters& filters, std::vector<ZrBase::SmartPtrI<CubeInfo>>& cubes);
  HRESULT CollectMatchingCubeIds(const SearchFilters& filters, std::vector<GUID>& ids);
  // One bulk action on one pooled cube, and on every cube of the project.
  HRESULT hRunBulkCubeAction(LONG action, const GUID& cubeId);
  HRESULT hRunBulkProjectAction(LONG action);

  // ---------------------------------------------------------------------
  // Export and import through exchange folders (admin/cube_manager_export.cpp,
  // admin/cube_manager_import.cpp). An exchange folder holds, beneath a base
  // folder, one folder per definition (its GUID text) with each exported
  // cube's two files.

  // Admin slot 45: exports the pooled cubes of a definition. `count` may be null.
  HRESULT ExportCube(const GUID* definitionId, const std::u16string& baseFolder, IUnknown* saveObject,
                     ULONG saveFlags, bool exportChanged, LONG* count);
  // Admin slot 46: imports every cube of the source definition's folder,
  // rebound to the target definition when the two differ or a caller is
  // given. `count` may be null.
  HRESULT ImportCubes(const GUID* sourceDefinitionId, const GUID* targetDefinitionId, const std::u16string& baseFolder,
                      IUnknown* caller, const GUID* additionalReportId, LONG* count, bool markAsSample);
  // Admin slot 49: the sizes recorded in a folder's info files, added up.
  HRESULT GetCubeSizeFromInfoFiles(const std::u16string& folder, LONG* totalKB);
  // Admin slot 51: exports the cube data a report instance holds.
  HRESULT ExportCubeByDefinition(ICLYRReportInstance* instance, const std::u16string& baseFolder, ULONG saveFlags,
                                 IUnknown* saveObject, bool exportChanged);

  // ---------------------------------------------------------------------
  // Remapping (cube_manager_remap.cpp)

  // Admin slot 44.
  HRESULT RemapAttributes(const GUID* reportId, IUnknown* context, LONG remapping1, LONG remapping2,
                          LONG saveAs) override;

  // ---------------------------------------------------------------------
  // The administrators' interfaces (CubeServer/admin/cube_admin_*.cpp; the
  // slots of other subsystems are declared here and defined with them:
  // the cluster's in CubeServer/cluster/, search and bulk operations,
  // export and import, remapping, upgrade, duplication and dumps in their
  // own admin files).

  // ICubeManager: the native admin interface with one reference.
  HRESULT GetCubeAdmin(ICLYRCubeAdmin** admin) override;
  // ICubeManager: the cube source's listing of one cube's infos, filtered
  // for the caller (a session object or a request context) when given.
  HRESULT GetCubeInfos(BSTR cubeId, IUnknown* caller, ILYRCubeInfos** infos) override;
  // The automation general cube info (ILYRGeneralCubeInfo) as the cluster
  // service takes it.
  HRESULT GetGeneralCubeInfo(IUnknown** generalCubeInfo);

  // ICLYRCubeAdmin
  HRESULT GetAllCubeInfos(LONG option, LONG first, LONG last, ICLYRCubeInfos** infos) override;
  HRESULT GetCubeInfo(REFGUID cubeId, LONG unused, ICLYRCubeInfo** info) override;
  HRESULT GetCubeInfosByCubeID(REFGUID definitionId, LONG unused, ICLYRCubeInfos** infos) override;
  HRESULT DeleteAllCubes() override;
  HRESULT DeleteCube(REFGUID cubeId, LONG scope, bool keepReady) override;
  HRESULT ActivateAllCubes() override;
  HRESULT DeactivateAllCubes() override;
  HRESULT ActivateCube(REFGUID cubeId, LONG scope) override;
  HRESULT DeactivateCube(REFGUID cubeId, LONG scope) override;
  HRESULT RefreshCube(REFGUID cubeId, LONG scope, IUnknown* requestContext) override;
  HRESULT UpdateLinkedReports(IUnknown* requestContext) override;
  HRESULT BackupCubes() override;
  HRESULT PersistCube(REFGUID cubeId, LONG scope) override;
  HRESULT PageInCube(REFGUID cubeId, LONG scope) override;
  HRESULT PageOutCube(REFGUID cubeId, LONG scope) override;
  HRESULT IncreaseMaxCubeCount(LONG count) override;
  HRESULT IncreaseMaxCubeMemory(ULONG megabytes) override;
  HRESULT GetGeneralCubeInfo(ICLYRGeneralCubeInfo** info) override;
  HRESULT LoadAllCubes() override;
  HRESULT UnloadAllCubes() override;
  HRESULT UpdateClusterMembership(LONG count, const LPCOLESTR* nodeNames,
                                  ICLYRClusterNodeInfo* const* nodeInfos) override;
  HRESULT ReceiveClusterCubeChange(LONG count, LPCOLESTR senderNode, const ULONG* opCodes,
                                   ICLYRCubeInfo* const* cubeInfos, IUnknown* const* promptAnswers) override;
  HRESULT SetCubeOption(LONG option) override;
  HRESULT GetCubeInstance(REFGUID cubeId, REFGUID dataVersionId, ICLYRReportInstance** instance) override;
  HRESULT FindMatchingCubeInst(ICLYRReportInstance* instance, REFGUID definitionId, LONG statisticsCode) override;
  HRESULT GetCubeInstance2(REFGUID cubeId, REFGUID dataVersionId, IUnknown* unused,
                           ICLYRReportInstance** instance) override;
  HRESULT LookupCubeInstID(ICLYRReportInstance* instance) override;
  HRESULT GetCubeQuota(REFGUID ownerId, LONG* quotaMB, LONG* usageMB) override;
  HRESULT GetCubeQuotaKB(REFGUID ownerId, LONG* quotaKB, LONG* usageKB) override;
  HRESULT GetUserCubeQuota(REFGUID ownerId, int64_t* quotaKB, int64_t* usageKB) override;
  HRESULT GetCubeInfosByOwner(REFGUID ownerId, ICLYRCubeInfos** infos) override;
  HRESULT DeleteCube2(REFGUID cubeId, LONG scope, bool keepReady, REFGUID user, bool privileged,
                      REFGUID value) override;
  HRESULT ActivateCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged, REFGUID value) override;
  HRESULT DeactivateCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged, REFGUID value) override;
  HRESULT RefreshCube2(REFGUID cubeId, LONG scope, IUnknown* requestContext, REFGUID user,
                       bool privileged) override;
  HRESULT PersistCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged) override;
  HRESULT PageInCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged, REFGUID value) override;
  HRESULT PageOutCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged, REFGUID value) override;
  HRESULT SearchCubeInfos(IUnknown* document, IUnknown* request, LONG locale, IDispatch** cubeList,
                          IDispatch** countTree, LONG* count) override;
  HRESULT BulkCubeOp(IUnknown* document, IUnknown* request, LONG languageAndLocale, IDispatch** result) override;
  HRESULT SetStatisticsSink(IUnknown* sink) override;
  // RemapAttributes (slot 44) is declared with the remapping above.
  HRESULT ExportCube(const GUID* definitionId, LPCOLESTR baseFolder, IUnknown* saveObject, ULONG saveFlags,
                     bool exportChangedCubes, LONG* count) override;
  HRESULT ImportCubes(const GUID* sourceDefinitionId, const GUID* targetDefinitionId, LPCOLESTR baseFolder,
                      IUnknown* caller, const GUID* additionalReportId, LONG* count,
                      bool markAsSampleCubes) override;
  // ProcessCubeReport (slot 47) and UpdateCubeInst (slot 48) are declared
  // with the request road and publishing above.
  HRESULT GetCubeSizeFromInfoFiles(LPCOLESTR folder, LONG* totalKB) override;
  HRESULT UpgradeCubesToMultiSource() override;
  HRESULT ExportCubeByDefinition(ICLYRReportInstance* instance, LPCOLESTR baseFolder, ULONG saveFlags,
                                 IUnknown* saveObject, bool exportChangedCubes) override;
  HRESULT DuplicateAndUpdateCube(const GUID* reportId, LONG updateValue1, IUnknown* context,
                                 LONG updateValue2) override;
  HRESULT DumpCubeHeaders(ULONG count, const GUID* definitionIds, LONG* dumped, LONG* failed) override;
  HRESULT DumpCubeHeaderByDefinition(const GUID* definitionId, LPCOLESTR folder, LONG saveFlags) override;
  // One cube of a header dump into `folder`, counted as dumped or failed.
  HRESULT hDumpCubeHeader(CLYRCubeInst* cube, const std::u16string& folder, LONG& dumped, LONG& failed);
  HRESULT ReleaseEvaluationUnit(LONG unused1, LONG unused2, LONG value) override;
  HRESULT GetCubeDirectory(BSTR* directory) override;

  // ILYRCubeAdmin (the operations it shares with ICLYRCubeAdmin are above)
  HRESULT GetAllCubeInfos(LONG option, LONG first, LONG last, ILYRCubeInfos** infos) override;
  HRESULT GetCubeInfo(BSTR cubeId, LONG unused, ILYRCubeInfo** info) override;
  HRESULT GetCubeInfosByCubeID(BSTR definitionId, LONG unused, ILYRCubeInfos** infos) override;
  HRESULT DeleteCube(BSTR cubeId, LONG scope) override;
  HRESULT ActivateCube(BSTR cubeId, LONG scope) override;
  HRESULT DeactivateCube(BSTR cubeId, LONG scope) override;
  HRESULT RefreshCube(BSTR cubeId, LONG scope) override;
  HRESULT UpdateLinkedReports() override;
  HRESULT PersistCube(BSTR cubeId, LONG scope) override;
  HRESULT PageInCube(BSTR cubeId, LONG scope) override;
  HRESULT PageOutCube(BSTR cubeId, LONG scope) override;
  HRESULT GetGeneralCubeInfo(ILYRGeneralCubeInfo** info) override;

  // ---------------------------------------------------------------------
  // Read-only views for tests and diagnostics (no lock: call them while no
  // other thread changes the manager).
  bool IsInitialised() const { return initialised_; }
  const std::u16string& CubeDirectory() const { return cubeDirectory_; }
  const GUID& ProjectId() const { return projectId_; }

 protected:
  // ---------------------------------------------------------------------
  // Fields, in their declared order. Unless a comment says otherwise each
  // is guarded by the manager lock once Init has returned.

  bool initialised_ = false;  // set last by Init, cleared first by Uninit
  ZrBase::SmartPtrI<CubeLookupTable> lookupTable_;
  ZrBase::SmartPtrI<CubePoolTable> poolTable_;
  // The configured base folder until Init composes the project folder; then
  // the folder of the cube and index files. Backslashes only.
  std::u16string cubeDirectory_;
  GUID projectId_{};
  ZrCOM::Bstr projectName_;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource_;
  ZrCOM::ComPtr<ICLYRProjectSettings> projectSettings_;
  // read by pool-entry creation under a look-up bucket lock, without the
  // manager lock, while a settings refresh may raise it
  std::atomic<int32_t> maxCubeCount_{CubeManagerDefault::kMaxCubeCount};
  int64_t maxCubeMemoryKB_ = CubeManagerDefault::kMaxCubeMemoryKB;  // INT64_MAX: no limit
  int64_t memoryUsageKB_ = 0;
  int32_t backupDelaySeconds_ = 0;
  ZrDataType::DateTime lastBackup_{0.0};
  ZrSynch::AtomicLong backupRequests_;
  ZrSynch::SmartPtr<ZrSynch::Event> backupEvent_;  // created set
  bool backupThreadAlive_ = false;
  std::unique_ptr<ZrSynch::Thread> backupThread_;  // deleting it joins the thread
  LoadedCubeList loadedCubes_;                      // own lock (-3)
  ZrSynch::CriticalSection clusterLock_;            // category 513
  std::map<std::u16string, ClusterNodeEntry> clusterMap_;  // guarded by clusterLock_
  ZrCOM::ComPtr<ICLYRClusterService> clusterService_;
  ZrCOM::ComPtr<ICLYRCubeChangeListener> changeListener_;              // cached
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> secondChangeListener_;  // cached
  ZrCOM::ComPtr<IUnknown> statisticsSink_;
  uint32_t optionWord_ = 0;  // bit 0: database-connection-aware matching
  int32_t encryptionMode_ = CubeManagerDefault::kEncryptionMode;
  std::string partialEncryptionKey_;  // 16 characters in mode 1
  GUID connectionReferenceId_{};
  int32_t projectConnectionCount_ = 0;
  std::unique_ptr<GUID[]> projectConnectionIds_;
  CubeNameList cubeNames_;  // own lock (535)
  int32_t bucketExponent_ = CubeManagerDefault::kBucketExponent;
  uint32_t promptDetailsOption_ = 0;
  int32_t localeMode_ = 1;
  int32_t swapFactor_ = 1;
  std::set<GUID, GuidLessC> loadAtStartIds_;
  ZrSynch::AtomicLong cubeCount_;
  uint32_t projectLocale_ = 0;
  uint32_t nodeLoadingOption_ = 0;
  int64_t cubeQuotaKB_ = CubeManagerDefault::kCubeQuotaKB;  // -1: unlimited
  std::map<GUID, UserQuota, GuidLessC> userUsage_;
  int32_t indexCheckMinutes_ = CubeManagerDefault::kIndexCheckMinutes;
  int32_t indexCheckUpperBound_ = CubeManagerDefault::kIndexCheckUpperBoundPercent;
  bool indexCheckBusy_ = false;
  ZrDataType::DateTime lastIndexCheck_{0.0};
  std::set<GUID, GuidLessC> flaggedDefinitions_;
  std::map<GUID, PendingDeletion, GuidLessC> pendingDeletions_;
  bool checkDuplicateCubes_ = false;
  std::map<std::u16string, ZrSynch::SmartPtr<ClusterMessageQueue>> nodeQueues_;  // guarded by clusterLock_
  bool clusterLevelQuota_ = false;
  bool cubeUpgradeSetting_ = false;
  ZrCOM::ComPtr<ICLYREvaluationUnitService> evaluationUnits_;
  LONG firstUnit_ = CubeManagerDefault::kNoUnit;
  LONG secondUnit_ = CubeManagerDefault::kNoUnit;
  std::unique_ptr<ZrSynch::Thread> loaderThread_;  // deleting it joins the thread
  bool loadingAtStart_ = false;
  ZrBase::SmartPtrI<KeyManager::KeyManager> keyManager_;

  // Beside the declared fields:
  // Whether this manager's own registration in the module globals holds, so
  // that Uninit never removes another manager of the same project.
  bool registeredInGlobals_ = false;
  // Entries of clusterMap_, readable without the cluster lock.
  std::atomic<int32_t> clusterNodeCount_{0};
  // A leaf lock (-3) beside the manager lock for objectSource_ and
  // projectSettings_: they are written under both and read under either, so
  // code that runs under a cube's own locks (the collation locale of a cube
  // load) can copy them without taking the manager lock.
  mutable ZrSynch::CriticalSection hostObjectsLock_;
  // The request road's views pin, under the manager lock, the tables, the
  // object source, the cluster service and the statistics sink instead of
  // taking references that every view would write; whoever takes one of
  // those out of the manager hands its release here (Uninit,
  // SetStatisticsSink).
  ZrSynch::DeferredRelease roadPins_;
  // The request road's views read the fields they need (the initialised
  // flag, the tables, the host's objects, the options, the project's ids and
  // connections, the retrieval's settings and the pins' epoch) through it
  // rather than the manager lock, which every view would write: each write of
  // those fields under the manager lock is a change of it. (Init writes most
  // of them before it sets the initialised flag, when no view reads them.)
  ZrSynch::ReadGate roadGate_;

 private:
  // Init's steps (cube_manager_init.cpp, cube_manager_settings.cpp).
  HRESULT hReadStartupSettings(LONG& loadAtStart);
  HRESULT hChooseEncryption();
  HRESULT hReadBucketExponent();
  HRESULT hCreateTables();
  HRESULT hBindServerObject(ZrCOM::ComPtr<ICLYRServerObject>& server);
  void hRegisterInGlobals();
  void hReserveProcessingUnits(ICLYRServerObject* server);
  void hReadClusterRegistryValues();
  void hReadCubeUpgradeSetting();
  void hStartBackupThread();
  void hAnnounceToCluster();

  // One cube of an import (admin/cube_manager_import.cpp).
  HRESULT hImportCubeFile(const CubeImportRun& run, const std::u16string& infoFile, LONG* count);
};

namespace ZrSynch {

// Thread bodies: each calls its manager, which it does not count; the manager
// deletes (and so joins) their threads before it goes.
template <class Manager>
class CacheBackupRunnable final : public Runnable {
 public:
  explicit CacheBackupRunnable(Manager* manager, LONG stepMs = CubeManagerDefault::kBackupStepMs)
      : manager_(manager), stepMs_(stepMs) {}
  void Run() override { manager_->hRunBackupThread(stepMs_); }

 private:
  Manager* manager_;
  LONG stepMs_;
};

template <class Manager>
class InfoLoaderRunnable final : public Runnable {
 public:
  explicit InfoLoaderRunnable(Manager* manager, LONG argument = 1) : manager_(manager), argument_(argument) {}
  void Run() override { manager_->hRunInfoLoader(argument_); }

 private:
  Manager* manager_;
  LONG argument_;
};

}  // namespace ZrSynch

// Fills the process-wide set of sample-cube ids from the public sample
// dashboards folder while the set is empty.
HRESULT PopulateSampleCubeFilterSet(ICLYRObjectSource* objectSource);
// Replaces every `from` in `text` by `to`.
void ReplaceCharInPlace(char16_t from, char16_t to, std::u16string& text);
// Upper-cases a zero-terminated text in place, unit by unit; null stays null.
void ToUpperInPlace(char16_t* text);
