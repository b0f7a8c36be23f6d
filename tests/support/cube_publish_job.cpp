/*
 * Plays the host's side of a cube publication for tests: a job hands out its source object, which
 * hands out its object context, and a search object and a pair of conversion functions stand
 * beside them. The job and its context share one call switch. Methods here that change state of
 * their own enter it first, so a failure it injects returns before counters, flags or outputs are
 * touched. The conversion functions belong to no object, so their outcome and counts live in
 * static members that a new scope resets.
 */
#include "tests/support/cube_publish_job.h"

#include "CubeServer/include/host/object_info.h"
#include "host/host_answers.h"

namespace CubePublishTest {

using CubeHost::HostArgs;
using CubeHost::HostCallOutcome;

// ---- source object, object context, binder -----------------------------------

HRESULT PublishContext::GetObjectContext(ICLYRObjectContext** context) {
  // The source object is its own context: the cast selects another interface of this same object.
  return CubeHost::AnswerObject<ICLYRSourceObject, 18, ICLYRObjectContext>(*calls_, context,
                                                                           static_cast<ICLYRObjectContext*>(this));
}

HRESULT PublishContext::SaveObjects(LONG flags) { return calls_->Enter<ICLYRObjectContext, 10>(HostArgs(flags)).code; }

HRESULT PublishContext::Reset(LONG value) { return calls_->Enter<ICLYRObjectContext, 15>(HostArgs(value)).code; }

HRESULT PublishContext::GetMode(LONG* value) {
  return CubeHost::AnswerValue<ICLYRObjectContext, 16>(*calls_, value, mode.load());
}

HRESULT PublishContext::Prepare() { return calls_->Enter<ICLYRObjectContext, 36>().code; }

HRESULT PublishContext::BindDefinition(ICLYRDefinitionInfo* definition, LONG* result) {
  HostCallOutcome call = calls_->Enter<ICLYRDefinitionBinder, 11>(HostArgs(definition));
  // The switch comes before the null checks, so an injected failure wins even when a pointer is
  // null.
  if (call.Fails()) return call.code;
  if (definition == nullptr || result == nullptr) return E_POINTER;
  *result = 0;
  return call.Answer(S_OK);
}

// ---- the job's report instance --------------------------------------------------

PublishJob::PublishJob(CubeHost::ReportInstance* inner, std::shared_ptr<CubeHost::HostCallSwitch> calls)
    : ContextReportInstance(inner), calls_(calls), source_(CubeHost::MakeHostObject<PublishContext>(calls)) {}

HRESULT PublishJob::GetSourceObject(IUnknown** source) {
  // The object has several interface bases, so the cast names the one whose IUnknown is handed
  // out.
  return CubeHost::AnswerObject<ICLYRReportInstance, 4, IUnknown>(*calls_, source,
                                                                  static_cast<ICLYRSourceObject*>(source_.Get()));
}

HRESULT PublishJob::GetQueryStatistics(ICLYRQueryStatistics** out) {
  return CubeHost::AnswerObject<ICLYRReportInstance, 99, ICLYRQueryStatistics>(*calls_, out, statistics.Get());
}

HRESULT PublishJob::GetHolderMode(LONG* mode) {
  return CubeHost::AnswerValue<ICLYRDefinitionHolder, 25>(*calls_, mode, holderMode.load());
}

HRESULT PublishJob::SaveCubeDefinition(BSTR name, BSTR secondText, IUnknown* parent, LONG reserved1, LONG flags,
                                       LONG reserved2, LONG reserved3, LONG reserved4, IUnknown** saved) {
  HostCallOutcome call = calls_->Enter<ICLYRDefinitionSaver, 129>(
      HostArgs(name, secondText, parent, reserved1, flags, reserved2, reserved3, reserved4));
  if (call.Fails()) return call.code;
  if (saved == nullptr) return E_POINTER;
  *saved = nullptr;
  // Counts calls that passed the switch and gave an output pointer. Nothing is stored, and the
  // caller's saved object stays null.
  ++definitionSaves;
  return call.Answer(S_OK);
}

// Adds no reference to what it returns; null means neither of the two added interfaces was asked
// for.
IUnknown* PublishJob::FindInterface(REFIID riid) {
  if (riid == IID_OF<ICLYRDefinitionHolder>()) return static_cast<ICLYRDefinitionHolder*>(this);
  if (riid == IID_OF<ICLYRDefinitionSaver>()) return static_cast<ICLYRDefinitionSaver*>(this);
  return nullptr;
}

// ---- related-object search -------------------------------------------------------

HRESULT RelatedSearch::GetSearchList(ICLYRSearchList** list) {
  return CubeHost::AnswerObject<ICLYRSearchObject, 8, ICLYRSearchList>(*calls_, list,
                                                                       static_cast<ICLYRSearchList*>(this));
}

HRESULT RelatedSearch::GetCount(LONG* count) {
  // With a member set, the count is 0 before Run and 1 after it; with a null member it stays 0.
  return CubeHost::AnswerValue<ICLYRSearchList, 4>(*calls_, count, LONG{ran_ && member_ ? 1 : 0});
}

HRESULT RelatedSearch::GetItem(LONG index, ICLYRSearchItem** item) {
  // Indexes start at 1: index 1 gives this object as the item, while 0 or 2 gives null.
  return CubeHost::AnswerObject<ICLYRSearchList, 5, ICLYRSearchItem>(
      *calls_, item, index == 1 ? static_cast<ICLYRSearchItem*>(this) : nullptr, HostArgs(index));
}

HRESULT RelatedSearch::Run(LONG kind, IUnknown* session) {
  HostCallOutcome call = calls_->Enter<ICLYRSearchList, 12>(HostArgs(kind, session));
  if (call.Fails()) return call.code;
  // Nothing resets this, so a later Run that fails still leaves the member found.
  ran_ = true;
  return call.Answer(S_OK);
}

HRESULT RelatedSearch::AddCriterion(REFGUID id, LONG kind) {
  HostCallOutcome call = calls_->Enter<ICLYRSearchList, 19>(HostArgs(id, kind));
  if (call.Fails()) return call.code;
  // Keeps the latest id for a test to read; it does not filter the result.
  criterion = id;
  return call.Answer(S_OK);
}

HRESULT RelatedSearch::GetMember(LONG type, IUnknown** member) {
  return CubeHost::AnswerObject<ICLYRSearchItem, 10, IUnknown>(*calls_, member, member_.Get(), HostArgs(type));
}

// One search object serves all loads, so a run or criterion set through one load is still there
// after the next.
PublishObjectSource::PublishObjectSource(ICLYRObjectSource* inner, std::shared_ptr<CubeHost::HostCallSwitch> calls,
                                         GUID searchId, ZrCOM::ComPtr<IUnknown> member)
    : inner_(inner), searchId_(searchId), search_(CubeHost::MakeHostObject<RelatedSearch>(calls, std::move(member))) {}

HRESULT PublishObjectSource::LoadObject(REFGUID id, LONG type, LONG flags, IUnknown* session, LONG reserved1,
                                        LONG reserved2, IUnknown** object) {
  // Both type and id must match; a search with another id goes to the inner source unchanged.
  if (type != ObjectType::kSearch || id != searchId_) {
    return inner_->LoadObject(id, type, flags, session, reserved1, reserved2, object);
  }
  // The host's own load decides whether the call goes through; the search
  // object answers in place of what it would find.
  const HRESULT hr = inner_->LoadObject(id, type, flags, session, reserved1, reserved2, object);
  // Not found passes, because the inner source need not know this search; other failures reach the
  // caller.
  if (FAILED(hr) && hr != kObjectSourceNotFound) return hr;
  if (object == nullptr) return E_POINTER;
  *object = static_cast<ICLYRSearchObject*>(search_.Get());
  (*object)->AddRef();
  return S_OK;
}

// ---- conversion library ------------------------------------------------------------

namespace {

// Counts the attempt before reading the outcome, so failed conversions count too.
HRESULT Convert(ICLYRObjectInfo* definition, ICLYRObjectInfo** converted, ICLYRObjectContext*) {
  ++ScopedMultiSourceLibrary::conversions;
  const HRESULT hr = ScopedMultiSourceLibrary::result.load();
  // Compares with S_OK exactly: S_FALSE is returned as it is and leaves the output untouched.
  if (hr == S_OK && definition != nullptr) {
    // The caller gets a second reference to the same object and releases it separately from its
    // own.
    definition->AddRef();
    *converted = definition;
  }
  return hr;
}

HRESULT InitTables(ICLYRReportInstance*) {
  ++ScopedMultiSourceLibrary::tableMaps;
  return S_OK;
}

}  // namespace

// The swap returns the earlier functions, kept for the destructor.
ScopedMultiSourceLibrary::ScopedMultiSourceLibrary(HRESULT outcome)
    : previous_(ZrCOMShared::SetMultiSourceCubeLibrary({Convert, InitTables})) {
  result = outcome;
  conversions = 0;
  tableMaps = 0;
}

// Restores the functions but not the outcome or counts, so scopes must end in reverse order of
// creation.
ScopedMultiSourceLibrary::~ScopedMultiSourceLibrary() { ZrCOMShared::SetMultiSourceCubeLibrary(previous_); }

// The object gets a switch of its own, apart from any job's; Detach passes its reference to the
// caller.
HRESULT MakeHostStatistics(ICLYRQueryStatistics** statistics) {
  *statistics =
      CubeHost::MakeHostObject<CubeHost::QueryStatistics>(std::make_shared<CubeHost::HostCallSwitch>()).Detach();
  return S_OK;
}

}  // namespace CubePublishTest
