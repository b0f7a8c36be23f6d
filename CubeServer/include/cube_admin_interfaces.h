// The cube manager's administrators' interfaces: the native ICLYRCubeAdmin,
// which the cube-server component, the host and the manager's own operations
// call, and the automation ILYRCubeAdmin, which takes cube ids as GUID texts
// and hands out the automation forms of its result objects. The manager
// implements both itself. Operations are declared in slot order (the order
// is binding); slots 0-2 are IUnknown's and, on the automation interface,
// slot 3 is the dispatch base's.
//
// Cube ids are cube instance ids unless a scope says otherwise: the
// single-cube operations take a scope, where 2 means that the id names one
// cube instance and any other value that it names a cube (a report
// definition), whose every instance is acted on.
//
// `user` is the caller's user id and `privileged` whether the caller may act
// on every user's cubes; `value` is a caller value handed to the statistics
// sink. The null GUID means none.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

struct ICLYRClusterNodeInfo;
struct ICLYRCubeInfo;
struct ICLYRCubeInfos;
struct ICLYRGeneralCubeInfo;
struct ICLYRReportInstance;
struct ILYRCubeInfo;
struct ILYRCubeInfos;
struct ILYRGeneralCubeInfo;

// Scope of the single-cube operations.
namespace CubeAdminScope {
inline constexpr LONG kDefinition = 0;  // every instance of the cube (any value but 2)
inline constexpr LONG kInstance = 2;    // one cube instance
}  // namespace CubeAdminScope

// Option bits of GetAllCubeInfos.
namespace CubeListingOption {
inline constexpr LONG kWithForeignCubes = 0x1000;
inline constexpr LONG kWithSampleCubes = 0x2000;
}  // namespace CubeListingOption

struct ICLYRCubeAdmin : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeAdmin, "86C900A9-B62F-429D-8B11-94621319695E");

  // Listings and single cube infos.
  // `first` is 1-based; `last` -1 means up to the last cube.
  virtual HRESULT GetAllCubeInfos(LONG option, LONG first, LONG last, ICLYRCubeInfos** infos) = 0;      // 3
  virtual HRESULT GetCubeInfo(REFGUID cubeId, LONG unused, ICLYRCubeInfo** info) = 0;                  // 4
  // The cube infos of every instance of a cube (report definition).
  virtual HRESULT GetCubeInfosByCubeID(REFGUID definitionId, LONG unused, ICLYRCubeInfos** infos) = 0;  // 5

  // Pool-wide and single-cube operations, acting as a privileged caller.
  virtual HRESULT DeleteAllCubes() = 0;                                                 // 6
  virtual HRESULT DeleteCube(REFGUID cubeId, LONG scope, bool keepReady) = 0;          // 7
  virtual HRESULT ActivateAllCubes() = 0;                                               // 8
  virtual HRESULT DeactivateAllCubes() = 0;                                             // 9
  virtual HRESULT ActivateCube(REFGUID cubeId, LONG scope) = 0;                         // 10
  virtual HRESULT DeactivateCube(REFGUID cubeId, LONG scope) = 0;                       // 11
  virtual HRESULT RefreshCube(REFGUID cubeId, LONG scope, IUnknown* requestContext) = 0;  // 12
  virtual HRESULT UpdateLinkedReports(IUnknown* requestContext) = 0;                    // 13
  virtual HRESULT BackupCubes() = 0;                                                    // 14
  virtual HRESULT PersistCube(REFGUID cubeId, LONG scope) = 0;                          // 15
  virtual HRESULT PageInCube(REFGUID cubeId, LONG scope) = 0;                           // 16
  virtual HRESULT PageOutCube(REFGUID cubeId, LONG scope) = 0;                          // 17

  // Limits and summary.
  // 0 when raised, 1 (S_FALSE) when `count` is not above the maximum.
  virtual HRESULT IncreaseMaxCubeCount(LONG count) = 0;                                 // 18
  virtual HRESULT IncreaseMaxCubeMemory(ULONG megabytes) = 0;                           // 19
  virtual HRESULT GetGeneralCubeInfo(ICLYRGeneralCubeInfo** info) = 0;                  // 20
  virtual HRESULT LoadAllCubes() = 0;                                                   // 21
  virtual HRESULT UnloadAllCubes() = 0;                                                 // 22

  // The cluster: the complete list of its nodes (this one included), and a
  // batch of cube changes that another node of the project broadcast.
  virtual HRESULT UpdateClusterMembership(LONG count, const LPCOLESTR* nodeNames,
                                          ICLYRClusterNodeInfo* const* nodeInfos) = 0;  // 23
  virtual HRESULT ReceiveClusterCubeChange(LONG count, LPCOLESTR senderNode, const ULONG* opCodes,
                                           ICLYRCubeInfo* const* cubeInfos,
                                           IUnknown* const* promptAnswers) = 0;        // 24

  // Project setting 43, the option word.
  virtual HRESULT SetCubeOption(LONG option) = 0;                                       // 25

  // The request road's look-ups.
  virtual HRESULT GetCubeInstance(REFGUID cubeId, REFGUID dataVersionId,
                                  ICLYRReportInstance** instance) = 0;                  // 26
  virtual HRESULT FindMatchingCubeInst(ICLYRReportInstance* instance, REFGUID definitionId,
                                       LONG statisticsCode) = 0;                        // 27
  virtual HRESULT GetCubeInstance2(REFGUID cubeId, REFGUID dataVersionId, IUnknown* unused,
                                   ICLYRReportInstance** instance) = 0;                 // 28
  virtual HRESULT LookupCubeInstID(ICLYRReportInstance* instance) = 0;                  // 29

  // Quotas of one owner; a null quota pointer asks for the usage only. A
  // quota of -1 is unlimited.
  virtual HRESULT GetCubeQuota(REFGUID ownerId, LONG* quotaMB, LONG* usageMB) = 0;      // 30
  virtual HRESULT GetCubeQuotaKB(REFGUID ownerId, LONG* quotaKB, LONG* usageKB) = 0;    // 31
  virtual HRESULT GetUserCubeQuota(REFGUID ownerId, int64_t* quotaKB, int64_t* usageKB) = 0;  // 32
  // The owner's personal cubes.
  virtual HRESULT GetCubeInfosByOwner(REFGUID ownerId, ICLYRCubeInfos** infos) = 0;     // 33

  // The single-cube operations on behalf of a caller.
  virtual HRESULT DeleteCube2(REFGUID cubeId, LONG scope, bool keepReady, REFGUID user, bool privileged,
                              REFGUID value) = 0;                                       // 34
  virtual HRESULT ActivateCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged,
                                REFGUID value) = 0;                                     // 35
  virtual HRESULT DeactivateCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged,
                                  REFGUID value) = 0;                                   // 36
  virtual HRESULT RefreshCube2(REFGUID cubeId, LONG scope, IUnknown* requestContext, REFGUID user,
                               bool privileged) = 0;                                    // 37
  virtual HRESULT PersistCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged) = 0;  // 38
  virtual HRESULT PageInCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged,
                              REFGUID value) = 0;                                       // 39
  virtual HRESULT PageOutCube2(REFGUID cubeId, LONG scope, REFGUID user, bool privileged,
                               REFGUID value) = 0;                                      // 40

  // Search and bulk operations by an XML request. `document` answers the DOM
  // document interface, `request` the DOM node interface; every out pointer
  // may be null.
  virtual HRESULT SearchCubeInfos(IUnknown* document, IUnknown* request, LONG locale, IDispatch** cubeList,
                                  IDispatch** countTree, LONG* count) = 0;              // 41
  // `languageAndLocale`: the whole value is the date locale, its low 16 bits
  // the message language.
  virtual HRESULT BulkCubeOp(IUnknown* document, IUnknown* request, LONG languageAndLocale,
                             IDispatch** result) = 0;                                   // 42

  virtual HRESULT SetStatisticsSink(IUnknown* sink) = 0;                                // 43
  virtual HRESULT RemapAttributes(const GUID* reportId, IUnknown* context, LONG remapping1, LONG remapping2,
                                  LONG saveAs) = 0;                                     // 44

  // Export and import through an exchange folder.
  virtual HRESULT ExportCube(const GUID* definitionId, LPCOLESTR baseFolder, IUnknown* saveObject,
                             ULONG saveFlags, bool exportChangedCubes, LONG* count) = 0;  // 45
  virtual HRESULT ImportCubes(const GUID* sourceDefinitionId, const GUID* targetDefinitionId,
                              LPCOLESTR baseFolder, IUnknown* caller, const GUID* additionalReportId,
                              LONG* count, bool markAsSampleCubes) = 0;                 // 46

  // The request road and publishing.
  virtual HRESULT ProcessCubeReport(ICLYRReportInstance* instance, LONG* jobId) = 0;    // 47
  virtual HRESULT UpdateCubeInst(ICLYRReportInstance* instance, LONG publishOptions) = 0;  // 48

  virtual HRESULT GetCubeSizeFromInfoFiles(LPCOLESTR folder, LONG* totalKB) = 0;        // 49
  virtual HRESULT UpgradeCubesToMultiSource() = 0;                                      // 50
  virtual HRESULT ExportCubeByDefinition(ICLYRReportInstance* instance, LPCOLESTR baseFolder, ULONG saveFlags,
                                         IUnknown* saveObject, bool exportChangedCubes) = 0;  // 51
  virtual HRESULT DuplicateAndUpdateCube(const GUID* reportId, LONG updateValue1, IUnknown* context,
                                         LONG updateValue2) = 0;                        // 52
  // `definitionIds` null (or `count` 0) dumps every loaded cube.
  virtual HRESULT DumpCubeHeaders(ULONG count, const GUID* definitionIds, LONG* dumped, LONG* failed) = 0;  // 53
  virtual HRESULT DumpCubeHeaderByDefinition(const GUID* definitionId, LPCOLESTR folder,
                                             LONG saveFlags) = 0;                       // 54
  // The first two values are not read; `value` goes to the processing unit.
  virtual HRESULT ReleaseEvaluationUnit(LONG unused1, LONG unused2, LONG value) = 0;   // 55
  // A new copy of the cube directory.
  virtual HRESULT GetCubeDirectory(BSTR* directory) = 0;                                // 56
};

// An operation that both interfaces share has the same name and signature in
// both, so one implementation serves the two.
struct ILYRCubeAdmin : IDispatch {
  COM_INTERFACE_IID(ILYRCubeAdmin, "D035B5B4-043E-4B80-88E3-ADEE141A56A4");

  virtual HRESULT GetAllCubeInfos(LONG option, LONG first, LONG last, ILYRCubeInfos** infos) = 0;  // 4
  virtual HRESULT GetCubeInfo(BSTR cubeId, LONG unused, ILYRCubeInfo** info) = 0;                 // 5
  virtual HRESULT GetCubeInfosByCubeID(BSTR definitionId, LONG unused, ILYRCubeInfos** infos) = 0;  // 6
  virtual HRESULT DeleteAllCubes() = 0;                                 // 7
  // Deletes whatever the cube's state (no keep-ready test).
  virtual HRESULT DeleteCube(BSTR cubeId, LONG scope) = 0;              // 8
  virtual HRESULT ActivateAllCubes() = 0;                               // 9
  virtual HRESULT DeactivateAllCubes() = 0;                             // 10
  virtual HRESULT ActivateCube(BSTR cubeId, LONG scope) = 0;            // 11
  virtual HRESULT DeactivateCube(BSTR cubeId, LONG scope) = 0;          // 12
  // No automation form: both answer E_NOTIMPL.
  virtual HRESULT RefreshCube(BSTR cubeId, LONG scope) = 0;             // 13
  virtual HRESULT UpdateLinkedReports() = 0;                            // 14
  virtual HRESULT BackupCubes() = 0;                                    // 15
  // Persists, then backs the index files up whatever the persist gave.
  virtual HRESULT PersistCube(BSTR cubeId, LONG scope) = 0;             // 16
  virtual HRESULT PageInCube(BSTR cubeId, LONG scope) = 0;              // 17
  virtual HRESULT PageOutCube(BSTR cubeId, LONG scope) = 0;             // 18
  virtual HRESULT GetGeneralCubeInfo(ILYRGeneralCubeInfo** info) = 0;   // 19
  virtual HRESULT LoadAllCubes() = 0;                                   // 20
  virtual HRESULT UnloadAllCubes() = 0;                                 // 21
};
