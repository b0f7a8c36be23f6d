// The host's report instance: a job that wants or has built a cube, or a
// cube's own instance holding its data. The data is saved and loaded through
// the persist interface (report_instance_persist.h); the data interface gives
// the cube data object (report_instance_data.h).
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct ICLYRCubeInst;
struct ICLYRProjectObject;
struct ICLYRPromptAnswers;
struct ICLYRQueryStatistics;
struct ICLYRReportData;
struct ICLYRReportDefinition;

// Values the module reads from or gives to a report instance.
namespace ReportInstanceValue {
// State codes (operation 12) and the states set by operation 149.
inline constexpr LONG kStateCubeWanted = 0x1004;
inline constexpr LONG kStateCubeReportExecuted = 0x1005;
inline constexpr LONG kStateCubeProcessed = 0x1000;
inline constexpr LONG kStateCubeUpdated = 0x2000;
// Execution types (operation 54; 1 when the instance gives none).
inline constexpr LONG kExecutionDefault = 1;
inline constexpr LONG kExecutionCubeReport = 7;
inline constexpr LONG kExecutionView = 8;
inline constexpr LONG kExecutionIncrementalRefresh = 9;
// Report flags (operation 8).
inline constexpr LONG kFlagDocumentDataSet = 0x10000;
inline constexpr LONG kFlagNotPersisted = 0x40000;
// Counter kinds (operations 88 and 89).
inline constexpr LONG kCounterDataUsers = 10;
}  // namespace ReportInstanceValue

struct ICLYRReportInstance : IUnknown {
  COM_INTERFACE_IID(ICLYRReportInstance, "3B24CD0F-938C-458F-8A29-2C322CE980FA");
  static constexpr std::string_view kName = "ICLYRReportInstance";

  // The source object; its operation 18 gives the object context.
  virtual HRESULT GetSourceObject(IUnknown** source) = 0;                                  // 4
  // S_OK with null when the instance has no definition.
  virtual HRESULT GetReportDefinition(ICLYRReportDefinition** definition) = 0;              // 5
  virtual HRESULT GetReportFlags(LONG* flags) = 0;                                          // 8
  virtual HRESULT GetCubeStatusCode(LONG* code) = 0;                                        // 9
  virtual HRESULT GetStateCode(LONG* state) = 0;                                            // 12
  virtual HRESULT GetProjectObject(ICLYRProjectObject** project) = 0;                       // 13
  // The prompt answers of a refresh job's instance, queried for the prompt-answer interface.
  virtual HRESULT GetRefreshPromptAnswers(IUnknown** answers) = 0;                          // 14
  virtual HRESULT GetPromptAnswers(ICLYRPromptAnswers** answers) = 0;                       // 16
  virtual HRESULT GetReportData(ICLYRReportData** data) = 0;                                // 26
  virtual HRESULT SetExecutionFlags(LONG flags) = 0;                                        // 31
  virtual HRESULT SetHostContext(IUnknown* context) = 0;                                    // 32
  // The user session, queried for ICLYRUserSession.
  virtual HRESULT GetUserSession(IUnknown** session) = 0;                                   // 33
  virtual HRESULT GetJobId(LONG* id) = 0;                                                   // 37
  virtual HRESULT SetJobId(LONG id) = 0;                                                    // 38
  // 1 when the instance gives none.
  virtual HRESULT GetExecutionType(LONG* type) = 0;                                         // 54
  virtual HRESULT SetDefinitionSaveMode(LONG mode) = 0;                                     // 55
  // Told by a request context that takes this instance's place.
  virtual HRESULT SetReplacedByContext(LONG value) = 0;                                     // 58
  virtual HRESULT GetCubeInstanceId(GUID* id) = 0;                                          // 64
  // Answers 1 when a different non-zero id was held before, else S_OK.
  virtual HRESULT SetCubeInstanceId(REFGUID id) = 0;                                        // 65
  // The definition object, queried for ICLYRReportDefinition.
  virtual HRESULT GetDefinitionObject(IUnknown** definition) = 0;                           // 70
  virtual HRESULT GetSecondReportObject(IUnknown** object) = 0;                             // 71
  virtual HRESULT GetFirstReportObject(IUnknown** object) = 0;                              // 72
  virtual HRESULT LinkReportInstance(ICLYRReportInstance* instance) = 0;                    // 74
  // Not 0: the report stands on two objects.
  virtual HRESULT GetTwoObjectFlag(LONG* flag) = 0;                                         // 83
  virtual HRESULT GetCounter(LONG kind, LONG* value) = 0;                                   // 88
  virtual HRESULT AddToCounter(LONG kind, LONG delta) = 0;                                  // 89
  // S_OK with null when the execution kept no statistics.
  virtual HRESULT GetQueryStatistics(ICLYRQueryStatistics** statistics) = 0;                // 99
  virtual HRESULT GetLinkedCubeInstanceId(GUID* id) = 0;                                    // 104
  // Answers 1 when a different non-zero id was held before, else S_OK.
  virtual HRESULT SetLinkedCubeInstanceId(REFGUID id) = 0;                                  // 105
  virtual HRESULT GetCubeFirstObject(IUnknown** object) = 0;                                // 135
  virtual HRESULT GetCubeSecondObject(IUnknown** object) = 0;                               // 137
  virtual HRESULT ParseMacros(BSTR text, BSTR* result) = 0;                                 // 146
  virtual HRESULT SetState(LONG first, LONG state, LONG third, LONG fourth, LONG fifth) = 0;  // 149
  virtual HRESULT GetLinkedDataVersionId(GUID* id) = 0;                                     // 152
  virtual HRESULT SetLinkedDataVersionId(REFGUID id) = 0;                                   // 153
  virtual HRESULT GetDataByteCount(LONGLONG* bytes) = 0;                                    // 175
  virtual HRESULT GetInnerReportInstance(ICLYRReportInstance** inner) = 0;                  // 184
  virtual HRESULT GetConversionValues(IUnknown** object, LONG* value, BSTR* text) = 0;     // 189
  virtual HRESULT PrepareSaveAs(LONG value) = 0;                                            // 205
  virtual HRESULT Remap(IUnknown* context, const VARIANT* first, const VARIANT* second) = 0;  // 219
  virtual HRESULT Duplicate(LONG flags, REFGUID cubeId, LONG kind, ICLYRReportInstance** copy) = 0;  // 225
  virtual HRESULT UndoRemap(IUnknown* context, const VARIANT* second) = 0;                  // 238
  virtual HRESULT GetFlagWord(LONG* flags) = 0;                                             // 252
  virtual HRESULT ApplyConversion(REFGUID id, IUnknown* object, LONG value, BSTR text) = 0;  // 263
  virtual HRESULT CompleteConversion() = 0;                                                 // 300
  virtual HRESULT GetPublishFlags(LONG* flags) = 0;                                         // 307
  virtual HRESULT AfterDefinitionSave(LONG first, LONG second) = 0;                         // 309
  virtual HRESULT PrepareSwap(LONG value) = 0;                                              // 311
  virtual HRESULT SetUpdateValues(const VARIANT* first, const VARIANT* second) = 0;         // 324
  // The owning cube instance, or null.
  virtual HRESULT SetOwningCubeInstance(ICLYRCubeInst* cube) = 0;                           // 336

  // Operations known by their role only.
  virtual HRESULT GetViewReportId(GUID* id) = 0;
  virtual HRESULT GetCubeOptionFlags(LONG* flags) = 0;
  // The instance's own database-connection ids, index from 1.
  virtual HRESULT GetConnectionIdCount(LONG* count) = 0;
  virtual HRESULT GetConnectionId(LONG index, GUID* id) = 0;
  virtual HRESULT GetLocaleId(LONG* locale) = 0;
  virtual HRESULT GetCubeTime(DATE* time) = 0;
  virtual HRESULT SetCubeTime(DATE time) = 0;
  // Takes the result objects of `source`.
  virtual HRESULT TakeResultObjects(ICLYRReportInstance* source) = 0;
  virtual HRESULT SetCubeObjects(IUnknown* first, IUnknown* second) = 0;
  virtual HRESULT SetDefinitionText(BSTR text) = 0;
  virtual HRESULT SetBaseInstance(ICLYRReportInstance* base) = 0;
  virtual HRESULT GetIncrementalFlags(LONG* flags) = 0;
  // The instance a document data set was run from; S_OK with null for none.
  virtual HRESULT GetSourceReportInstance(ICLYRReportInstance** source) = 0;
  virtual HRESULT GetObjectHolder(IUnknown** holder) = 0;
  virtual HRESULT SetDefinitionObject(ICLYRReportDefinition* definition) = 0;
  virtual HRESULT SetReportFlags(LONG flags) = 0;
  // Tells the instance its cube was refused (over quota).
  virtual HRESULT RefuseCube() = 0;
  virtual HRESULT ClearPublishingState(LONG first, LONG second, LONG third) = 0;
  // The three-value state call of the state copy.
  virtual HRESULT SetStateWord(LONG first, LONG second, LONG third) = 0;
  virtual HRESULT GetDimensionMap(IUnknown** map) = 0;
  // S_OK with null when the instance has none.
  virtual HRESULT GetSecondDataObject(IUnknown** object) = 0;
  virtual HRESULT SetInnerObject(IUnknown* object) = 0;
  virtual HRESULT SetCallerObject(IUnknown* caller) = 0;
  virtual HRESULT SetDefinitionId(REFGUID id) = 0;

  static constexpr HostOperation kOperations[] = {
      {4, "GetSourceObject"},
      {5, "GetReportDefinition"},
      {8, "GetReportFlags"},
      {9, "GetCubeStatusCode"},
      {12, "GetStateCode"},
      {13, "GetProjectObject"},
      {14, "GetRefreshPromptAnswers"},
      {16, "GetPromptAnswers"},
      {26, "GetReportData"},
      {31, "SetExecutionFlags"},
      {32, "SetHostContext"},
      {33, "GetUserSession"},
      {37, "GetJobId"},
      {38, "SetJobId"},
      {54, "GetExecutionType"},
      {55, "SetDefinitionSaveMode"},
      {58, "SetReplacedByContext"},
      {64, "GetCubeInstanceId"},
      {65, "SetCubeInstanceId"},
      {70, "GetDefinitionObject"},
      {71, "GetSecondReportObject"},
      {72, "GetFirstReportObject"},
      {74, "LinkReportInstance"},
      {83, "GetTwoObjectFlag"},
      {88, "GetCounter"},
      {89, "AddToCounter"},
      {99, "GetQueryStatistics"},
      {104, "GetLinkedCubeInstanceId"},
      {105, "SetLinkedCubeInstanceId"},
      {135, "GetCubeFirstObject"},
      {137, "GetCubeSecondObject"},
      {146, "ParseMacros"},
      {149, "SetState"},
      {152, "GetLinkedDataVersionId"},
      {153, "SetLinkedDataVersionId"},
      {175, "GetDataByteCount"},
      {184, "GetInnerReportInstance"},
      {189, "GetConversionValues"},
      {205, "PrepareSaveAs"},
      {219, "Remap"},
      {225, "Duplicate"},
      {238, "UndoRemap"},
      {252, "GetFlagWord"},
      {263, "ApplyConversion"},
      {300, "CompleteConversion"},
      {307, "GetPublishFlags"},
      {309, "AfterDefinitionSave"},
      {311, "PrepareSwap"},
      {324, "SetUpdateValues"},
      {336, "SetOwningCubeInstance"},
      {kUnpositionedBase + 0, "GetViewReportId", false},
      {kUnpositionedBase + 1, "GetCubeOptionFlags", false},
      {kUnpositionedBase + 2, "GetConnectionIdCount", false},
      {kUnpositionedBase + 3, "GetConnectionId", false},
      {kUnpositionedBase + 4, "GetLocaleId", false},
      {kUnpositionedBase + 5, "GetCubeTime", false},
      {kUnpositionedBase + 6, "SetCubeTime", false},
      {kUnpositionedBase + 7, "TakeResultObjects", false},
      {kUnpositionedBase + 8, "SetCubeObjects", false},
      {kUnpositionedBase + 9, "SetDefinitionText", false},
      {kUnpositionedBase + 10, "SetBaseInstance", false},
      {kUnpositionedBase + 11, "GetIncrementalFlags", false},
      {kUnpositionedBase + 12, "GetSourceReportInstance", false},
      {kUnpositionedBase + 13, "GetObjectHolder", false},
      {kUnpositionedBase + 14, "SetDefinitionObject", false},
      {kUnpositionedBase + 15, "SetReportFlags", false},
      {kUnpositionedBase + 16, "RefuseCube", false},
      {kUnpositionedBase + 17, "ClearPublishingState", false},
      {kUnpositionedBase + 18, "SetStateWord", false},
      {kUnpositionedBase + 19, "GetDimensionMap", false},
      {kUnpositionedBase + 20, "GetSecondDataObject", false},
      {kUnpositionedBase + 21, "SetInnerObject", false},
      {kUnpositionedBase + 22, "SetCallerObject", false},
      {kUnpositionedBase + 23, "SetDefinitionId", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRReportInstance::kOperations));
