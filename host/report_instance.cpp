/*
 * Answers the report-instance calls of a host, with values, objects and a cube table that the
 * instance holds itself. A call enters the shared call switch under its interface and operation
 * number; the switch can make it fail, or have it succeed while handing out nothing. The starting
 * values come from a spec that is copied into the instance, and setters such as SetState and
 * SetJobId later change that copy. One non-recursive mutex guards what can change after
 * construction, while the parts fixed at construction are read without it. Object getters mostly
 * take a counted copy under the lock and answer after releasing it. SetTable ties the data
 * together: it replaces the table and index size and rebuilds the instance's own row-counting
 * objects.
 */
#include "host/report_instance.h"

#include <algorithm>

#include "host/host_answers.h"
#include "host/object_collection.h"
#include "host/project_object.h"
#include "host/query_statistics.h"
#include "host/report_data.h"
#include "host/report_definition.h"
#include "host/report_objects.h"

namespace CubeHost {

using I = ICLYRReportInstance;
namespace Value = ReportInstanceValue;

namespace {
// Added to a small offset, this gives the operation number of calls that have no position of their
// own. The offsets must differ within one interface, because the number is what tells the calls
// apart in the switch; another interface may start again at 0, as ICLYRReportStateValues does.
constexpr LONG kUnpositioned = kUnpositionedBase;

// The name goes into an InfoObject first, and the first or second report object is then built
// around that object's ICLYRObjectInfo interface. The two kinds differ only in the wrapper type,
// so `first` must match the member the result is stored in.
ZrCOM::ComPtr<IUnknown> MakeNamedPart(const std::shared_ptr<HostCallSwitch>& calls,
                                      const std::weak_ptr<HostState>& state, const std::u16string& name, bool first) {
  ObjectInfoFields fields;
  fields.name = name;
  auto named = MakeHostObject<InfoObject>(calls, state, fields);
  ZrCOM::ComPtr<ICLYRObjectInfo> info(static_cast<ICLYRObjectInfo*>(named.Get()));
  if (first) return ZrCOM::ComPtr<IUnknown>(MakeHostObject<ReportFirstObject>(calls, info)->Unknown());
  return ZrCOM::ComPtr<IUnknown>(MakeHostObject<ReportSecondObject>(calls, info)->Unknown());
}

// The text "{&PromptDetails}" stands for the answers as "prompt: value" lines.
std::u16string ExpandMacros(std::u16string_view text, const PromptAnswerList& answers) {
  // The marker is matched exactly, including case and braces.
  constexpr std::u16string_view kPromptDetails = u"{&PromptDetails}";
  std::u16string details;
  for (const auto& [prompt, value] : answers) {
    // The line break goes before each line but the first, so the details don't end in one. With no
    // answers the details stay empty and the marker simply disappears from the text.
    if (!details.empty()) details += u"\n";
    details += prompt + u": " + value;
  }
  std::u16string result;
  size_t from = 0;
  // The search runs over the input and never over the result, so an answer that itself contains
  // the marker is not expanded again. For "A {&PromptDetails}!" and the answers Year = 2020 and
  // Region = West, the marker is found at 2, `from` becomes 18, and the result is "A Year: 2020",
  // a line break, then "Region: West!".
  for (size_t at = text.find(kPromptDetails); at != std::u16string_view::npos;
       at = text.find(kPromptDetails, from)) {
    result.append(text.substr(from, at - from));
    result += details;
    from = at + kPromptDetails.size();
  }
  // Adds what follows the last marker, or the whole text when there was none.
  result.append(text.substr(from));
  return result;
}
}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// calls_ and state_ come before the objects built from them, and since the parameters have been
// moved from, the later initialisers must use the members. The two report objects are made as a
// pair: if only one name is given, both exist and the other one has an empty name. If neither is
// given, both stay null, and GetTwoObjectFlag reads that as 0.
ReportInstance::ReportInstance(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                               const ReportInstanceSpec& spec, ReportDefinition* definition)
    : calls_(std::move(calls)),
      state_(std::move(state)),
      answers_(MakeHostObject<PromptAnswers>(calls_, state_, spec.promptAnswers)),
      refreshAnswers_(MakeHostObject<PromptAnswers>(calls_, state_)),
      firstReportObject_(spec.firstObjectName.empty() && spec.secondObjectName.empty()
                             ? ZrCOM::ComPtr<IUnknown>()
                             : MakeNamedPart(calls_, state_, spec.firstObjectName, true)),
      secondReportObject_(spec.firstObjectName.empty() && spec.secondObjectName.empty()
                              ? ZrCOM::ComPtr<IUnknown>()
                              : MakeNamedPart(calls_, state_, spec.secondObjectName, false)),
      session_(MakeHostObject<UserSession>(calls_, spec.user)),
      spec_(spec),
      definition_(definition),
      cubeInstanceId_(spec.cubeInstanceId),
      indexBytes_(spec.indexBytes),
      cubeFirstObject_(MakeHostObject<CubeFirstObject>(calls_, spec.dataRows)->Unknown()),
      cubeSecondObject_(MakeHostObject<CubeSecondObject>(calls_, spec.dataRows)->Unknown()),
      objectHolder_(MakeHostObject<ReportObjectHolder>(calls_, spec.reportObjects)),
      dimensionMap_(MakeHostObject<DimensionMap>(calls_, spec.dimensionMap)),
      stateValues_{spec.stateValues[0], spec.stateValues[1]} {
  // Without this flag the pointer stays null, and GetQueryStatistics has no object to answer with.
  if (spec.withStatistics) statistics_ = MakeHostObject<QueryStatistics>(calls_);
  // With zero rows there is no table at all, rather than an empty one; GetCubeData relies on that
  // to tell an instance with data from one without. The table is const, so duplicates can share
  // it.
  if (spec.dataRows > 0) table_ = std::make_shared<const CubeTable>(CubeTable::Generate(spec.seed, spec.dataRows));
}

ReportInstance::~ReportInstance() {
  const TableWorkClock::Span freeing;
  // Dropped by hand so that it happens while the span is alive; left to the member destructors, it
  // would come after the span had ended. The rows are freed here only if no duplicate or other
  // holder still shares the table.
  table_.reset();
}

// --- host-side access -------------------------------------------------------

std::shared_ptr<const CubeTable> ReportInstance::Table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

// Table, index size and row-counting objects change under one lock, so another thread can't see
// the new table with the old counts. A null table is allowed and counts as 0 rows.
void ReportInstance::SetTable(std::shared_ptr<const CubeTable> table, uint64_t indexBytes) {
  std::lock_guard lock(mutex_);
  table_ = std::move(table);
  indexBytes_ = indexBytes;
  CountTableInCubeObjects();
}

void ReportInstance::CountTableInCubeObjects() {
  // Objects set through SetCubeObjects, even null ones, are kept when a later table arrives.
  if (cubeObjectsGiven_) return;
  // A cube loaded from its files: its first and second objects count its rows.
  const uint64_t rows = table_ ? table_->RowCount() : 0;
  // New objects are made instead of updating the old ones, so a caller that already holds one
  // keeps the row count it was made with.
  cubeFirstObject_ = ZrCOM::ComPtr<IUnknown>(MakeHostObject<CubeFirstObject>(calls_, rows)->Unknown());
  cubeSecondObject_ = ZrCOM::ComPtr<IUnknown>(MakeHostObject<CubeSecondObject>(calls_, rows)->Unknown());
}

uint64_t ReportInstance::IndexBytes() const {
  std::lock_guard lock(mutex_);
  return indexBytes_;
}

uint64_t ReportInstance::FreeIndex(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Limits the request to what is held; the sizes are unsigned, so subtracting more would wrap
  // round to a huge number. With 300 bytes held and 500 asked for, 300 are freed, 0 remain and 300
  // is returned.
  const uint64_t freed = std::min(bytes, indexBytes_);
  indexBytes_ -= freed;
  return freed;
}

// The reference is counted, so the inner instance lives at least as long as it is set here.
// Passing this instance itself would form a cycle that keeps it alive.
void ReportInstance::SetInnerInstance(ReportInstance* inner) {
  std::lock_guard lock(mutex_);
  inner_ = ZrCOM::ComPtr<ReportInstance>(inner);
}

void ReportInstance::SetSourceInstance(ReportInstance* source) {
  std::lock_guard lock(mutex_);
  source_ = ZrCOM::ComPtr<ReportInstance>(source);
}

LONG ReportInstance::StateCode() const {
  std::lock_guard lock(mutex_);
  return spec_.stateCode;
}

// Looks the kind up without inserting it, so asking for a kind that was never added to gives 0 and
// leaves the map unchanged.
LONG ReportInstance::Counter(LONG kind) const {
  std::lock_guard lock(mutex_);
  const auto found = counters_.find(kind);
  return found == counters_.end() ? 0 : found->second;
}

GUID ReportInstance::CubeInstanceId() const {
  std::lock_guard lock(mutex_);
  return cubeInstanceId_;
}

GUID ReportInstance::LinkedCubeInstanceId() const {
  std::lock_guard lock(mutex_);
  return linkedCubeInstanceId_;
}

GUID ReportInstance::LinkedDataVersionId() const {
  std::lock_guard lock(mutex_);
  return linkedDataVersionId_;
}

// The pointer carries no reference, so it is usable only while the cube itself lives.
ICLYRCubeInst* ReportInstance::OwningCube() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

// Returns a copy of the list with its own references, so the caller can walk it without the lock
// while more instances are linked. A link to itself is not in the list; LinkedToItself tells of
// that one.
std::vector<ZrCOM::ComPtr<ICLYRReportInstance>> ReportInstance::LinkedInstances() const {
  std::lock_guard lock(mutex_);
  return linked_;
}

bool ReportInstance::LinkedToItself() const {
  std::lock_guard lock(mutex_);
  return linkedToSelf_;
}

// The returned pointer holds its own reference, so the definition outlives the lock even if
// SetDefinitionObject or SetDefinitionId replaces it meanwhile.
ZrCOM::ComPtr<ReportDefinition> ReportInstance::Definition() const {
  std::lock_guard lock(mutex_);
  return definition_;
}

ZrCOM::ComPtr<UserSession> ReportInstance::Session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

ZrCOM::ComPtr<QueryStatistics> ReportInstance::Statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

// The copy includes changes made by setters such as SetState, SetJobId and SetCubeTime. The
// setters here keep the cube instance id, the index size and the two state values in members of
// their own, so changes to those don't show up in it.
ReportInstanceSpec ReportInstance::Spec() const {
  std::lock_guard lock(mutex_);
  return spec_;
}

// --- ICLYRReportInstance ------------------------------------------------------

HRESULT ReportInstance::GetSourceObject(IUnknown** source) {
  HostCallOutcome call = calls_->Enter<I, 4>();
  // The outcome is checked before the pointer, so a call made to fail returns its own code even
  // when the pointer is null. The other methods that enter the switch by hand keep this order.
  if (call.Fails()) return call.code;
  if (source == nullptr) return E_POINTER;
  *source = static_cast<ICLYRSourceObject*>(sourceObject_.Get());
  (*source)->AddRef();
  return S_OK;
}

HRESULT ReportInstance::GetReportDefinition(ICLYRReportDefinition** definition) {
  auto value = Definition();
  return AnswerObject<I, 5, ICLYRReportDefinition>(*calls_, definition, value.Get());
}

HRESULT ReportInstance::GetReportFlags(LONG* flags) {
  // The lock stays held while the call is answered, because the value is read straight from the
  // spec. The mutex is not recursive, so nothing that runs inside the answer may call a locking
  // method of this instance.
  std::lock_guard lock(mutex_);
  return AnswerValue<I, 8>(*calls_, flags, spec_.reportFlags);
}

HRESULT ReportInstance::GetCubeStatusCode(LONG* code) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, 9>(*calls_, code, spec_.cubeStatusCode);
}

HRESULT ReportInstance::GetStateCode(LONG* state) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, 12>(*calls_, state, spec_.stateCode);
}

HRESULT ReportInstance::GetProjectObject(ICLYRProjectObject** project) {
  // The instance holds the host state only weakly and so doesn't keep the host alive. The local
  // strong reference keeps the state, and the project in it, alive until the answer has been
  // given.
  auto state = state_.lock();
  if (!state) return E_UNEXPECTED;
  return AnswerObject<I, 13, ICLYRProjectObject>(*calls_, project, state->project.Get());
}

HRESULT ReportInstance::GetRefreshPromptAnswers(IUnknown** answers) {
  return AnswerObject<I, 14, IUnknown>(*calls_, answers, refreshAnswers_->Unknown());
}

HRESULT ReportInstance::GetPromptAnswers(ICLYRPromptAnswers** answers) {
  return AnswerObject<I, 16, ICLYRPromptAnswers>(*calls_, answers, answers_.Get());
}

// Makes a new ReportData at each successful call; Detach passes its one reference to the caller,
// who must release it. When the switch asks for nothing, the caller gets null along with the
// answer.
HRESULT ReportInstance::GetReportData(ICLYRReportData** data) {
  HostCallOutcome call = calls_->Enter<I, 26>();
  if (call.Fails()) return call.code;
  if (data == nullptr) return E_POINTER;
  *data = call.nothing ? nullptr : MakeHostObject<ReportData>(calls_, this).Detach();
  return call.Answer(S_OK);
}

// Stores nothing in the instance: the argument goes to the switch with the call, and the switch's
// code is the answer. The other one-line operations below work the same way.
HRESULT ReportInstance::SetExecutionFlags(LONG flags) {
  HostCallOutcome call = calls_->Enter<I, 31>(HostArgs(flags));
  return call.code;
}

HRESULT ReportInstance::SetHostContext(IUnknown* context) {
  HostCallOutcome call = calls_->Enter<I, 32>(HostArgs(context));
  return call.code;
}

HRESULT ReportInstance::GetUserSession(IUnknown** session) {
  auto value = Session();
  return AnswerObject<I, 33, IUnknown>(*calls_, session, value->Unknown());
}

HRESULT ReportInstance::GetJobId(LONG* id) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, 37>(*calls_, id, spec_.jobId);
}

HRESULT ReportInstance::SetJobId(LONG id) {
  // StoreValue is given the mutex itself, so it is not locked here first as it is in the value
  // getters.
  return StoreValue<I, 38>(*calls_, mutex_, spec_.jobId, id, HostArgs(id));
}

HRESULT ReportInstance::GetExecutionType(LONG* type) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, 54>(*calls_, type, spec_.executionType);
}

HRESULT ReportInstance::SetDefinitionSaveMode(LONG mode) { return calls_->Enter<I, 55>(HostArgs(mode)).code; }

HRESULT ReportInstance::SetReplacedByContext(LONG value) { return calls_->Enter<I, 58>(HostArgs(value)).code; }

// CubeInstanceId() locks and unlocks by itself, so this method must not hold the mutex as well.
HRESULT ReportInstance::GetCubeInstanceId(GUID* id) { return AnswerValue<I, 64>(*calls_, id, CubeInstanceId()); }

// Serves two id fields, chosen by member pointer, while the template argument gives the operation
// number. If A is held, setting A again answers S_OK, and setting B or the zero id answers
// S_FALSE. If the zero id is held, setting A answers S_OK. S_FALSE is still a success code: the
// new id is stored in all these cases.
template <int32_t Operation>
HRESULT ReportInstance::SetTrackedId(GUID ReportInstance::*field, REFGUID id) {
  HostCallOutcome call = calls_->Enter<I, Operation>(HostArgs(id));
  if (call.Fails()) return call.code;
  std::lock_guard lock(mutex_);
  // The old id must be read before it is overwritten, and both under one lock, or two threads
  // setting ids could each compare with the wrong predecessor.
  const GUID before = this->*field;
  this->*field = id;
  const bool replaced = before != GUID_NULL && before != id;
  return call.Answer(replaced ? S_FALSE : S_OK);
}

HRESULT ReportInstance::SetCubeInstanceId(REFGUID id) {
  return SetTrackedId<65>(&ReportInstance::cubeInstanceId_, id);
}

HRESULT ReportInstance::GetDefinitionObject(IUnknown** definition) {
  auto value = Definition();
  // An instance may have no definition, so the pointer is tested before Unknown() is called
  // through it.
  return AnswerObject<I, 70, IUnknown>(*calls_, definition, value ? value->Unknown() : nullptr);
}

HRESULT ReportInstance::GetSecondReportObject(IUnknown** object) {
  // The member is const and set at construction, so it is read without the lock.
  return AnswerObject<I, 71, IUnknown>(*calls_, object, secondReportObject_.Get());
}

HRESULT ReportInstance::GetFirstReportObject(IUnknown** object) {
  return AnswerObject<I, 72, IUnknown>(*calls_, object, firstReportObject_.Get());
}

HRESULT ReportInstance::LinkReportInstance(ICLYRReportInstance* instance) {
  HostCallOutcome call = calls_->Enter<I, 74>(HostArgs(instance));
  if (call.Fails()) return call.code;
  if (instance == nullptr) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  // A link to itself is kept as a flag: a counted one would keep it alive for ever.
  if (instance == static_cast<ICLYRReportInstance*>(this)) {
    linkedToSelf_ = true;
  } else {
    // Duplicates are not filtered out: linking the same instance twice gives two entries, each
    // with its own reference.
    linked_.emplace_back(instance);
  }
  return call.Answer(S_OK);
}

HRESULT ReportInstance::GetTwoObjectFlag(LONG* flag) {
  // The two report objects exist only as a pair, so testing the first is enough.
  return AnswerValue<I, 83>(*calls_, flag, firstReportObject_ ? LONG{1} : LONG{0});
}

HRESULT ReportInstance::GetCounter(LONG kind, LONG* value) {
  return AnswerValue<I, 88>(*calls_, value, Counter(kind), HostArgs(kind));
}

HRESULT ReportInstance::AddToCounter(LONG kind, LONG delta) {
  HostCallOutcome call = calls_->Enter<I, 89>(HostArgs(kind, delta));
  if (call.Fails()) return call.code;
  std::lock_guard lock(mutex_);
  // A kind not seen before starts at 0, so adding 2 and then -5 leaves -3. The delta is added
  // under the lock, so parallel calls don't lose each other's changes.
  counters_[kind] += delta;
  return call.Answer(S_OK);
}

HRESULT ReportInstance::GetQueryStatistics(ICLYRQueryStatistics** statistics) {
  auto value = Statistics();
  return AnswerObject<I, 99, ICLYRQueryStatistics>(*calls_, statistics, value.Get());
}

HRESULT ReportInstance::GetLinkedCubeInstanceId(GUID* id) {
  return AnswerValue<I, 104>(*calls_, id, LinkedCubeInstanceId());
}

HRESULT ReportInstance::SetLinkedCubeInstanceId(REFGUID id) {
  return SetTrackedId<105>(&ReportInstance::linkedCubeInstanceId_, id);
}

HRESULT ReportInstance::GetCubeFirstObject(IUnknown** object) {
  // The member can be replaced by SetTable or SetCubeObjects, so a counted copy is taken under the
  // lock. The inner block ends the lock before the call is answered.
  ZrCOM::ComPtr<IUnknown> value;
  {
    std::lock_guard lock(mutex_);
    value = cubeFirstObject_;
  }
  return AnswerObject<I, 135, IUnknown>(*calls_, object, value.Get());
}

HRESULT ReportInstance::GetCubeSecondObject(IUnknown** object) {
  ZrCOM::ComPtr<IUnknown> value;
  {
    std::lock_guard lock(mutex_);
    value = cubeSecondObject_;
  }
  return AnswerObject<I, 137, IUnknown>(*calls_, object, value.Get());
}

HRESULT ReportInstance::ParseMacros(BSTR text, BSTR* result) {
  // The text is expanded before AnswerText is called, so that work is done even if the call is
  // then made to fail. The answers are those of the PromptAnswers object at this moment, not those
  // in the spec.
  return AnswerText<I, 146>(*calls_, result, ExpandMacros(ZrCOM::BstrView(text), answers_->Answers()),
                            HostArgs(text));
}

HRESULT ReportInstance::SetState(LONG first, LONG state, LONG third, LONG fourth, LONG fifth) {
  // Only the second argument is stored, and GetStateCode then reports it; the other four just go
  // to the switch as arguments.
  return StoreValue<I, 149>(*calls_, mutex_, spec_.stateCode, state, HostArgs(first, state, third, fourth, fifth));
}

HRESULT ReportInstance::GetLinkedDataVersionId(GUID* id) {
  return AnswerValue<I, 152>(*calls_, id, LinkedDataVersionId());
}

HRESULT ReportInstance::SetLinkedDataVersionId(REFGUID id) {
  // Unlike the two tracked ids, this one is stored without comparing it with the id held before.
  return StoreValue<I, 153>(*calls_, mutex_, linkedDataVersionId_, id, HostArgs(id));
}

HRESULT ReportInstance::GetDataByteCount(LONGLONG* bytes) {
  std::lock_guard lock(mutex_);
  // Reads the members directly, since Table() and IndexBytes() would lock the mutex a second time;
  // one lock also makes both sizes belong to the same moment. Without a table, only the index
  // bytes count.
  const uint64_t held = (table_ ? table_->ByteCount() : 0) + indexBytes_;
  return AnswerValue<I, 175>(*calls_, bytes, static_cast<LONGLONG>(held));
}

HRESULT ReportInstance::GetInnerReportInstance(ICLYRReportInstance** inner) {
  ZrCOM::ComPtr<ReportInstance> value;
  {
    std::lock_guard lock(mutex_);
    value = inner_;
  }
  return AnswerObject<I, 184, ICLYRReportInstance>(*calls_, inner, value.Get());
}

HRESULT ReportInstance::GetConversionValues(IUnknown** object, LONG* value, BSTR* text) {
  HostCallOutcome call = calls_->Enter<I, 189>();
  if (call.Fails()) return call.code;
  // The three pointers are checked before the first write, so a refused call leaves the caller's
  // variables untouched.
  if (object == nullptr || value == nullptr || text == nullptr) return E_POINTER;
  *object = nullptr;
  *value = 0;
  *text = nullptr;
  return call.Answer(S_OK);
}

HRESULT ReportInstance::PrepareSaveAs(LONG value) { return calls_->Enter<I, 205>(HostArgs(value)).code; }

HRESULT ReportInstance::Remap(IUnknown* context, const VARIANT* first, const VARIANT* second) {
  return calls_->Enter<I, 219>(HostArgs(context, first, second)).code;
}

// Builds a second instance that shares this one's table instead of copying the rows. It starts
// from the current spec with the given cube id. Counters, links, linked ids and refresh answers
// are not part of the spec, so the duplicate begins without them. `flags` and `kind` go only to
// the switch.
HRESULT ReportInstance::Duplicate(LONG flags, REFGUID cubeId, LONG kind, ICLYRReportInstance** copy) {
  HostCallOutcome call = calls_->Enter<I, 225>(HostArgs(flags, cubeId, kind));
  if (call.Fails()) return call.code;
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  if (call.nothing) return call.Answer(S_OK);
  ReportInstanceSpec spec = Spec();
  spec.cubeInstanceId = cubeId;
  // Taken from the live object, because the spec holds only the answers known at construction.
  spec.promptAnswers = answers_->Answers();
  // Keeps the constructor from generating a table of its own, which SetTable would replace at
  // once.
  spec.dataRows = 0;
  auto duplicate = MakeHostObject<ReportInstance>(calls_, state_, spec, Definition().Get());
  // Also replaces the spec's index size with the current one and makes the duplicate's own cube
  // objects count the shared table's rows, which the constructor had counted as 0.
  duplicate->SetTable(Table(), IndexBytes());
  *copy = duplicate.Detach();
  return call.Answer(S_OK);
}

HRESULT ReportInstance::UndoRemap(IUnknown* context, const VARIANT* second) {
  return calls_->Enter<I, 238>(HostArgs(context, second)).code;
}

HRESULT ReportInstance::GetFlagWord(LONG* flags) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, 252>(*calls_, flags, spec_.flagWord);
}

HRESULT ReportInstance::ApplyConversion(REFGUID id, IUnknown* object, LONG value, BSTR text) {
  return calls_->Enter<I, 263>(HostArgs(id, object, value, text)).code;
}

HRESULT ReportInstance::CompleteConversion() { return calls_->Enter<I, 300>().code; }

HRESULT ReportInstance::GetPublishFlags(LONG* flags) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, 307>(*calls_, flags, spec_.publishFlags);
}

HRESULT ReportInstance::AfterDefinitionSave(LONG first, LONG second) {
  return calls_->Enter<I, 309>(HostArgs(first, second)).code;
}

HRESULT ReportInstance::PrepareSwap(LONG value) { return calls_->Enter<I, 311>(HostArgs(value)).code; }

HRESULT ReportInstance::SetUpdateValues(const VARIANT* first, const VARIANT* second) {
  return calls_->Enter<I, 324>(HostArgs(first, second)).code;
}

HRESULT ReportInstance::SetOwningCubeInstance(ICLYRCubeInst* cube) {
  // Stores the bare pointer without taking a reference. The cube owns its instance, so a counted
  // pointer back would keep both alive.
  return StoreValue<I, 336>(*calls_, mutex_, owner_, cube, HostArgs(cube));
}

// --- operations known by their role -----------------------------------------

HRESULT ReportInstance::GetViewReportId(GUID* id) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, kUnpositioned + 0>(*calls_, id, spec_.viewReportId);
}

HRESULT ReportInstance::GetCubeOptionFlags(LONG* flags) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, kUnpositioned + 1>(*calls_, flags, spec_.cubeOptionFlags);
}

HRESULT ReportInstance::GetConnectionIdCount(LONG* count) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, kUnpositioned + 2>(*calls_, count, static_cast<LONG>(spec_.connectionIds.size()));
}

HRESULT ReportInstance::GetConnectionId(LONG index, GUID* id) {
  std::lock_guard lock(mutex_);
  // Indexes start at 1: with three ids, 1 to 3 are valid and 3 reads element 2. The test against 1
  // comes first so that a negative index is never cast to an unsigned size.
  if (index < 1 || static_cast<size_t>(index) > spec_.connectionIds.size()) {
    // A bad index still enters the switch, so the call is seen there and a failure set for it
    // takes precedence over E_INVALIDARG.
    HostCallOutcome call = calls_->Enter<I, kUnpositioned + 3>(HostArgs(index));
    return call.Fails() ? call.code : E_INVALIDARG;
  }
  return AnswerValue<I, kUnpositioned + 3>(*calls_, id, spec_.connectionIds[static_cast<size_t>(index) - 1],
                                           HostArgs(index));
}

HRESULT ReportInstance::GetLocaleId(LONG* locale) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, kUnpositioned + 4>(*calls_, locale, spec_.localeId);
}

HRESULT ReportInstance::GetCubeTime(DATE* time) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, kUnpositioned + 5>(*calls_, time, spec_.cubeTime);
}

HRESULT ReportInstance::SetCubeTime(DATE time) {
  return StoreValue<I, kUnpositioned + 6>(*calls_, mutex_, spec_.cubeTime, time, HostArgs(time));
}

HRESULT ReportInstance::TakeResultObjects(ICLYRReportInstance* source) {
  HostCallOutcome call = calls_->Enter<I, kUnpositioned + 7>(HostArgs(source));
  if (call.Fails()) return call.code;
  // Only the null check depends on the argument; neither instance is changed.
  return source == nullptr ? E_INVALIDARG : call.Answer(S_OK);
}

HRESULT ReportInstance::SetCubeObjects(IUnknown* first, IUnknown* second) {
  HostCallOutcome call = calls_->Enter<I, kUnpositioned + 8>(HostArgs(first, second));
  if (call.Fails()) return call.code;
  std::lock_guard lock(mutex_);
  cubeFirstObject_ = ZrCOM::ComPtr<IUnknown>(first);
  cubeSecondObject_ = ZrCOM::ComPtr<IUnknown>(second);
  // From here on SetTable leaves both objects alone, even if null was passed for one of them.
  cubeObjectsGiven_ = true;
  return call.Answer(S_OK);
}

HRESULT ReportInstance::SetDefinitionText(BSTR text) {
  // The text is copied into a string of the instance's own, so the caller keeps ownership of its
  // BSTR.
  return StoreValue<I, kUnpositioned + 9>(*calls_, mutex_, definitionText_, std::u16string(ZrCOM::BstrView(text)),
                                          HostArgs(text));
}

HRESULT ReportInstance::SetBaseInstance(ICLYRReportInstance* base) {
  HostCallOutcome call = calls_->Enter<I, kUnpositioned + 10>(HostArgs(base));
  if (call.Fails()) return call.code;
  std::lock_guard lock(mutex_);
  // Being its own base is kept as a flag with base_ empty, since a counted reference to itself
  // would keep the instance alive. Both members are set at each call, so a later base clears the
  // flag, and null leaves no base at all.
  baseIsSelf_ = base == static_cast<ICLYRReportInstance*>(this);
  base_ = baseIsSelf_ ? ZrCOM::ComPtr<ICLYRReportInstance>() : ZrCOM::ComPtr<ICLYRReportInstance>(base);
  return call.Answer(S_OK);
}

HRESULT ReportInstance::GetIncrementalFlags(LONG* flags) {
  std::lock_guard lock(mutex_);
  return AnswerValue<I, kUnpositioned + 11>(*calls_, flags, spec_.incrementalFlags);
}

HRESULT ReportInstance::GetSourceReportInstance(ICLYRReportInstance** source) {
  ZrCOM::ComPtr<ReportInstance> value;
  {
    std::lock_guard lock(mutex_);
    value = source_;
  }
  return AnswerObject<I, kUnpositioned + 12, ICLYRReportInstance>(*calls_, source, value.Get());
}

HRESULT ReportInstance::GetObjectHolder(IUnknown** holder) {
  HostCallOutcome call = calls_->Enter<I, kUnpositioned + 13>();
  if (call.Fails()) return call.code;
  if (holder == nullptr) return E_POINTER;
  *holder = call.nothing ? nullptr : objectHolder_->Unknown();
  // Unknown() adds no reference, so the caller's is added here; the instance keeps its own.
  if (*holder != nullptr) (*holder)->AddRef();
  return call.Answer(S_OK);
}

HRESULT ReportInstance::SetDefinitionObject(ICLYRReportDefinition* definition) {
  HostCallOutcome call = calls_->Enter<I, kUnpositioned + 14>(HostArgs(definition));
  if (call.Fails()) return call.code;
  // Only this host's definitions can be set.
  ReportDefinition* own = OwnObject<ReportDefinition>(definition);
  // On refusal the definition held so far stays in place.
  if (own == nullptr) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  definition_ = ZrCOM::ComPtr<ReportDefinition>(own);
  return call.Answer(S_OK);
}

HRESULT ReportInstance::SetReportFlags(LONG flags) {
  return StoreValue<I, kUnpositioned + 15>(*calls_, mutex_, spec_.reportFlags, flags, HostArgs(flags));
}

HRESULT ReportInstance::RefuseCube() { return calls_->Enter<I, kUnpositioned + 16>().code; }

HRESULT ReportInstance::ClearPublishingState(LONG first, LONG second, LONG third) {
  return calls_->Enter<I, kUnpositioned + 17>(HostArgs(first, second, third)).code;
}

HRESULT ReportInstance::SetStateWord(LONG first, LONG second, LONG third) {
  return calls_->Enter<I, kUnpositioned + 18>(HostArgs(first, second, third)).code;
}

HRESULT ReportInstance::GetDimensionMap(IUnknown** map) {
  HostCallOutcome call = calls_->Enter<I, kUnpositioned + 19>();
  if (call.Fails()) return call.code;
  if (map == nullptr) return E_POINTER;
  *map = call.nothing ? nullptr : dimensionMap_->Unknown();
  if (*map != nullptr) (*map)->AddRef();
  return call.Answer(S_OK);
}

HRESULT ReportInstance::GetStateValues(LONG* first, LONG* second) {
  // This interface numbers its operations from the base again. The number equals that of
  // GetViewReportId, but the interface type keeps the two calls apart.
  HostCallOutcome call = calls_->Enter<ICLYRReportStateValues, kUnpositioned + 0>();
  if (call.Fails()) return call.code;
  if (first == nullptr || second == nullptr) return E_POINTER;
  // Both values are read under one lock, so the caller can't get one from before and one from
  // after a SetStateValues call.
  std::lock_guard lock(mutex_);
  *first = stateValues_[0];
  *second = stateValues_[1];
  return call.Answer(S_OK);
}

HRESULT ReportInstance::SetStateValues(LONG first, LONG second) {
  HostCallOutcome call = calls_->Enter<ICLYRReportStateValues, kUnpositioned + 1>(HostArgs(first, second));
  if (call.Fails()) return call.code;
  std::lock_guard lock(mutex_);
  stateValues_[0] = first;
  stateValues_[1] = second;
  return call.Answer(S_OK);
}

std::pair<LONG, LONG> ReportInstance::StateValues() const {
  std::lock_guard lock(mutex_);
  return {stateValues_[0], stateValues_[1]};
}

HRESULT ReportInstance::GetSecondDataObject(IUnknown** object) {
  // Passes null as the object, whatever the instance holds.
  return AnswerObject<I, kUnpositioned + 20, IUnknown>(*calls_, object, nullptr);
}

HRESULT ReportInstance::SetInnerObject(IUnknown* object) {
  return calls_->Enter<I, kUnpositioned + 21>(HostArgs(object)).code;
}

HRESULT ReportInstance::SetCallerObject(IUnknown* caller) {
  return calls_->Enter<I, kUnpositioned + 22>(HostArgs(caller)).code;
}

HRESULT ReportInstance::SetDefinitionId(REFGUID id) {
  HostCallOutcome call = calls_->Enter<I, kUnpositioned + 23>(HostArgs(id));
  if (call.Fails()) return call.code;
  auto state = state_.lock();
  // The definition is looked up before the instance's mutex is taken, so the host's search doesn't
  // run under it. An unknown id and a host state that is already gone both end in E_INVALIDARG,
  // and the old definition stays.
  auto found = state ? state->FindDefinition(id) : ZrCOM::ComPtr<ReportDefinition>();
  if (!found) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  definition_ = found;
  return call.Answer(S_OK);
}

// --- ICLYRReportInstanceData ----------------------------------------------------

HRESULT ReportInstance::GetCubeData(ICLYRCubeData** data) {
  HostCallOutcome call = calls_->Enter<ICLYRReportInstanceData, 79>();
  if (call.Fails()) return call.code;
  if (data == nullptr) return E_POINTER;
  *data = nullptr;
  // An instance without a table is not an error: the caller gets null with the normal answer and
  // must test the pointer, not just the code.
  if (!call.nothing && Table()) *data = MakeHostObject<CubeData>(calls_, this).Detach();
  return call.Answer(S_OK);
}

}  // namespace CubeHost
