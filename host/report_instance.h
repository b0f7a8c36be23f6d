// A report instance of the host: a job that wants or has built a cube, or a
// cube's own instance holding its data (a CubeTable). It answers the report
// instance, its data interface and its persist interface. Every operation
// enters the host's call switch, so it is logged and can be made to fail.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/report_instance_data.h"
#include "CubeServer/include/host/report_instance_persist.h"
#include "host/cube_table.h"
#include "host/host_object.h"
#include "host/host_state.h"
#include "host/prompt_answers.h"
#include "host/report_objects.h"
#include "host/source_object.h"
#include "host/user_session.h"

namespace CubeHost {

class PromptAnswers;
class QueryStatistics;
class ReportDefinition;
class UserSession;

// What a report instance is made of; the Host builds one from it.
struct ReportInstanceSpec {
  LONG executionType = ReportInstanceValue::kExecutionDefault;  // operation 54
  LONG stateCode = ReportInstanceValue::kStateCubeWanted;       // operation 12
  LONG reportFlags = 0;                                         // operation 8
  LONG cubeStatusCode = 0;                                      // operation 9
  LONG flagWord = 0;                                            // operation 252
  LONG publishFlags = 0;                                        // operation 307
  LONG cubeOptionFlags = 0;
  LONG incrementalFlags = 0;
  LONG jobId = 0;
  LONG localeId = 1033;
  DATE cubeTime = 0.0;
  GUID cubeInstanceId{};
  GUID viewReportId{};
  std::vector<GUID> connectionIds{};
  UserSessionFields user{};
  // The definition, looked up in the host (registered there when unknown);
  // zero: the instance has none.
  GUID definitionId{};
  PromptAnswerList promptAnswers{};
  // The cube data: `dataRows` rows generated from `seed`.
  uint64_t dataRows = 0;
  uint64_t seed = 0;
  // Index memory the data holds besides its rows.
  uint64_t indexBytes = 0;
  bool withStatistics = false;
  // A report on two objects: the names of the first and second object.
  std::u16string firstObjectName{};
  std::u16string secondObjectName{};
  // The report objects of its object holder, its dimension map and its two
  // state values.
  std::vector<ReportObjectSpec> reportObjects{};
  DimensionMapContent dimensionMap{};
  LONG stateValues[2] = {0, 0};
};

class ReportInstance
    : public HostObject<ICLYRReportInstance, ICLYRReportInstanceData, ICLYRReportInstancePersist,
                        ICLYRReportStateValues> {
 public:
  // `definition` may be null.
  ReportInstance(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state, const ReportInstanceSpec& spec,
                 ReportDefinition* definition);

  // ICLYRReportInstance
  HRESULT GetSourceObject(IUnknown** source) override;
  HRESULT GetReportDefinition(ICLYRReportDefinition** definition) override;
  HRESULT GetReportFlags(LONG* flags) override;
  HRESULT GetCubeStatusCode(LONG* code) override;
  HRESULT GetStateCode(LONG* state) override;
  HRESULT GetProjectObject(ICLYRProjectObject** project) override;
  HRESULT GetRefreshPromptAnswers(IUnknown** answers) override;
  HRESULT GetPromptAnswers(ICLYRPromptAnswers** answers) override;
  HRESULT GetReportData(ICLYRReportData** data) override;
  HRESULT SetExecutionFlags(LONG flags) override;
  HRESULT SetHostContext(IUnknown* context) override;
  HRESULT GetUserSession(IUnknown** session) override;
  HRESULT GetJobId(LONG* id) override;
  HRESULT SetJobId(LONG id) override;
  HRESULT GetExecutionType(LONG* type) override;
  HRESULT SetDefinitionSaveMode(LONG mode) override;
  HRESULT SetReplacedByContext(LONG value) override;
  HRESULT GetCubeInstanceId(GUID* id) override;
  HRESULT SetCubeInstanceId(REFGUID id) override;
  HRESULT GetDefinitionObject(IUnknown** definition) override;
  HRESULT GetSecondReportObject(IUnknown** object) override;
  HRESULT GetFirstReportObject(IUnknown** object) override;
  HRESULT LinkReportInstance(ICLYRReportInstance* instance) override;
  HRESULT GetTwoObjectFlag(LONG* flag) override;
  HRESULT GetCounter(LONG kind, LONG* value) override;
  HRESULT AddToCounter(LONG kind, LONG delta) override;
  HRESULT GetQueryStatistics(ICLYRQueryStatistics** statistics) override;
  HRESULT GetLinkedCubeInstanceId(GUID* id) override;
  HRESULT SetLinkedCubeInstanceId(REFGUID id) override;
  HRESULT GetCubeFirstObject(IUnknown** object) override;
  HRESULT GetCubeSecondObject(IUnknown** object) override;
  HRESULT ParseMacros(BSTR text, BSTR* result) override;
  HRESULT SetState(LONG first, LONG state, LONG third, LONG fourth, LONG fifth) override;
  HRESULT GetLinkedDataVersionId(GUID* id) override;
  HRESULT SetLinkedDataVersionId(REFGUID id) override;
  HRESULT GetDataByteCount(LONGLONG* bytes) override;
  HRESULT GetInnerReportInstance(ICLYRReportInstance** inner) override;
  HRESULT GetConversionValues(IUnknown** object, LONG* value, BSTR* text) override;
  HRESULT PrepareSaveAs(LONG value) override;
  HRESULT Remap(IUnknown* context, const VARIANT* first, const VARIANT* second) override;
  HRESULT Duplicate(LONG flags, REFGUID cubeId, LONG kind, ICLYRReportInstance** copy) override;
  HRESULT UndoRemap(IUnknown* context, const VARIANT* second) override;
  HRESULT GetFlagWord(LONG* flags) override;
  HRESULT ApplyConversion(REFGUID id, IUnknown* object, LONG value, BSTR text) override;
  HRESULT CompleteConversion() override;
  HRESULT GetPublishFlags(LONG* flags) override;
  HRESULT AfterDefinitionSave(LONG first, LONG second) override;
  HRESULT PrepareSwap(LONG value) override;
  HRESULT SetUpdateValues(const VARIANT* first, const VARIANT* second) override;
  HRESULT SetOwningCubeInstance(ICLYRCubeInst* cube) override;
  HRESULT GetViewReportId(GUID* id) override;
  HRESULT GetCubeOptionFlags(LONG* flags) override;
  HRESULT GetConnectionIdCount(LONG* count) override;
  HRESULT GetConnectionId(LONG index, GUID* id) override;
  HRESULT GetLocaleId(LONG* locale) override;
  HRESULT GetCubeTime(DATE* time) override;
  HRESULT SetCubeTime(DATE time) override;
  HRESULT TakeResultObjects(ICLYRReportInstance* source) override;
  HRESULT SetCubeObjects(IUnknown* first, IUnknown* second) override;
  HRESULT SetDefinitionText(BSTR text) override;
  HRESULT SetBaseInstance(ICLYRReportInstance* base) override;
  HRESULT GetIncrementalFlags(LONG* flags) override;
  HRESULT GetSourceReportInstance(ICLYRReportInstance** source) override;
  HRESULT GetObjectHolder(IUnknown** holder) override;
  HRESULT SetDefinitionObject(ICLYRReportDefinition* definition) override;
  HRESULT SetReportFlags(LONG flags) override;
  HRESULT RefuseCube() override;
  HRESULT ClearPublishingState(LONG first, LONG second, LONG third) override;
  HRESULT SetStateWord(LONG first, LONG second, LONG third) override;
  HRESULT GetDimensionMap(IUnknown** map) override;
  HRESULT GetSecondDataObject(IUnknown** object) override;
  HRESULT SetInnerObject(IUnknown* object) override;
  HRESULT SetCallerObject(IUnknown* caller) override;
  HRESULT SetDefinitionId(REFGUID id) override;

  // ICLYRReportInstanceData
  HRESULT GetCubeData(ICLYRCubeData** data) override;

  // ICLYRReportStateValues
  HRESULT GetStateValues(LONG* first, LONG* second) override;
  HRESULT SetStateValues(LONG first, LONG second) override;

  // ICLYRReportInstancePersist (report_instance_persist.cpp)
  HRESULT Load(ICLYRReadBlockStream* stream, ICLYRObjectSource* source, LONG flags) override;
  HRESULT Save(ICLYRWriteBlockStream* stream, LONG flags, LONG extraFlags, LONG reserved,
               IUnknown* saveObject) override;

  // For the host and tests, without a host call.
  std::shared_ptr<const CubeTable> Table() const;
  void SetTable(std::shared_ptr<const CubeTable> table, uint64_t indexBytes);
  uint64_t IndexBytes() const;
  // Takes up to `bytes` of index memory away; gives what went.
  uint64_t FreeIndex(uint64_t bytes);
  // The non-cube report's inner instance (operation 184); null: none.
  void SetInnerInstance(ReportInstance* inner);
  // The instance a document data set was run from (role-named getter).
  void SetSourceInstance(ReportInstance* source);
  LONG StateCode() const;
  LONG Counter(LONG kind) const;
  GUID CubeInstanceId() const;
  GUID LinkedCubeInstanceId() const;
  GUID LinkedDataVersionId() const;
  ICLYRCubeInst* OwningCube() const;
  std::vector<ZrCOM::ComPtr<ICLYRReportInstance>> LinkedInstances() const;
  bool LinkedToItself() const;
  ZrCOM::ComPtr<ReportDefinition> Definition() const;
  ZrCOM::ComPtr<UserSession> Session() const;
  ZrCOM::ComPtr<PromptAnswers> Answers() const { return answers_; }
  ZrCOM::ComPtr<QueryStatistics> Statistics() const;
  ReportInstanceSpec Spec() const;
  ReportObjectHolder& ObjectHolder() const { return *objectHolder_.Get(); }
  DimensionMap& DimensionMapObject() const { return *dimensionMap_.Get(); }
  std::pair<LONG, LONG> StateValues() const;

 protected:
  ~ReportInstance() override;

 private:
  // Made once, at construction; the instance hands out references to it.
  ZrCOM::ComPtr<SourceObject> sourceObject_ = MakeHostObject<SourceObject>();
  // Sets an id and answers 1 when a different non-zero id was held before.
  template <int32_t Operation>
  HRESULT SetTrackedId(GUID ReportInstance::*field, REFGUID id);

  std::shared_ptr<HostCallSwitch> calls_;
  std::weak_ptr<HostState> state_;
  const ZrCOM::ComPtr<PromptAnswers> answers_;
  const ZrCOM::ComPtr<PromptAnswers> refreshAnswers_;
  const ZrCOM::ComPtr<IUnknown> firstReportObject_;
  const ZrCOM::ComPtr<IUnknown> secondReportObject_;

  mutable std::mutex mutex_;
  ZrCOM::ComPtr<UserSession> session_;
  ZrCOM::ComPtr<QueryStatistics> statistics_;
  ReportInstanceSpec spec_;
  ZrCOM::ComPtr<ReportDefinition> definition_;
  GUID cubeInstanceId_{};
  GUID linkedCubeInstanceId_{};
  GUID linkedDataVersionId_{};
  std::map<LONG, LONG> counters_;
  std::shared_ptr<const CubeTable> table_;
  uint64_t indexBytes_ = 0;
  std::u16string definitionText_;
  ZrCOM::ComPtr<IUnknown> cubeFirstObject_;
  ZrCOM::ComPtr<IUnknown> cubeSecondObject_;
  // Until the module hands the instance cube objects of its own, they are the
  // instance's and count the rows of its table.
  bool cubeObjectsGiven_ = false;
  // Under the mutex: the instance's own cube objects count its table's rows.
  void CountTableInCubeObjects();
  ZrCOM::ComPtr<ReportInstance> inner_;
  ZrCOM::ComPtr<ReportInstance> source_;
  ZrCOM::ComPtr<ICLYRReportInstance> base_;
  bool baseIsSelf_ = false;
  std::vector<ZrCOM::ComPtr<ICLYRReportInstance>> linked_;
  bool linkedToSelf_ = false;
  ICLYRCubeInst* owner_ = nullptr;  // not counted: the cube owns its instance
  ZrCOM::ComPtr<ReportObjectHolder> objectHolder_;
  ZrCOM::ComPtr<DimensionMap> dimensionMap_;
  LONG stateValues_[2] = {0, 0};
};

}  // namespace CubeHost
