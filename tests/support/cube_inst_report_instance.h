// A report instance of the host stand-in as a cube's own report instance
// needs it: the stand-in's ReportInstance (its real table of rows, saved and
// loaded through the persist interface) plus a source object whose object
// context the cube-file loader resets, which the stand-in does not model.
// ContextReportFactory stands in for the host's report-instance factory
// (component 20) and hands out such instances.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "CubeServer/include/host/publish_objects.h"
#include "CubeServer/include/host/change_listeners.h"
#include "host/host.h"

namespace CubeInstTest {

// The source object and object context of one report instance; counts the
// resets and answers a chosen result to them.
class ContextObject : public CubeHost::HostObject<ICLYRSourceObject, ICLYRObjectContext> {
 public:
  // The object plays both roles, so the context handed out is this same object seen through its
  // second interface. A reset made through it therefore shows up in the resets counter of the
  // object that Context() returns.
  HRESULT GetObjectContext(ICLYRObjectContext** context) override {
    if (context == nullptr) return E_POINTER;
    *context = static_cast<ICLYRObjectContext*>(this);
    // The caller owns the reference it gets. Without this count, the caller's Release would use up
    // the one that the report instance's context_ holds.
    AddRef();
    return S_OK;
  }
  HRESULT SaveObjects(LONG) override { return S_OK; }
  // The argument is ignored. The count goes up before the result is read, so a refused reset
  // counts as well: with resetResult at E_FAIL, two calls return E_FAIL twice and leave resets at
  // 2.
  HRESULT Reset(LONG) override {
    ++resets;
    return resetResult.load();
  }
  // Mode 0 is the fixed answer; neither Reset nor Prepare changes it.
  HRESULT GetMode(LONG* mode) override {
    if (mode == nullptr) return E_POINTER;
    *mode = 0;
    return S_OK;
  }
  HRESULT Prepare() override { return S_OK; }

  // Atomic, so a test may read the count while another thread is inside Reset. Nothing here sets
  // it back to 0, so a test that needs the resets of one step compares the values before and after
  // it.
  std::atomic<int> resets{0};
  // Read afresh on each Reset, so a new value takes effect from the next call, even on an instance
  // already in use.
  std::atomic<HRESULT> resetResult{S_OK};
};

// A wrapper by delegation: GetSourceObject is answered here from context_, and the other interface
// methods go to inner_. The wrapper keeps no report state of its own, so ids, flags and rows set
// through it are found again through Inner(), and the reverse. A method added to one of the three
// interfaces needs a forward here too.
class ContextReportInstance
    : public CubeHost::HostObject<ICLYRReportInstance, ICLYRReportInstanceData, ICLYRReportInstancePersist> {
 public:
  // `inner` must not be null, because the forwards call through inner_ without a check. The
  // context is created here, one per wrapper, so reset counts of different instances never mix.
  explicit ContextReportInstance(CubeHost::ReportInstance* inner)
      : inner_(inner), context_(CubeHost::MakeHostObject<ContextObject>()) {}

  // Borrowed pointer: no reference is added for the caller, so it is good only while something
  // keeps the instance alive. Tests use it to reach what the interfaces do not offer, such as
  // Table().
  CubeHost::ReportInstance* Inner() const { return inner_.Get(); }
  // Borrowed like Inner(). The factory sets the reset result through it, and a test can read the
  // counter the same way.
  ContextObject* Context() const { return context_.Get(); }

  // Repeated calls give the same context object, so resets add up over the life of the instance.
  // The cast names ICLYRSourceObject first because ContextObject has two interface bases, each
  // with its own IUnknown, and a direct conversion to IUnknown would be ambiguous.
  HRESULT GetSourceObject(IUnknown** source) override {
    if (source == nullptr) return E_POINTER;
    *source = static_cast<ICLYRSourceObject*>(context_.Get());
    (*source)->AddRef();
    return S_OK;
  }
  HRESULT GetReportDefinition(ICLYRReportDefinition** definition) override { return inner_->GetReportDefinition(definition); }
  HRESULT GetReportFlags(LONG* flags) override { return inner_->GetReportFlags(flags); }
  HRESULT GetCubeStatusCode(LONG* code) override { return inner_->GetCubeStatusCode(code); }
  HRESULT GetStateCode(LONG* state) override { return inner_->GetStateCode(state); }
  HRESULT GetProjectObject(ICLYRProjectObject** project) override { return inner_->GetProjectObject(project); }
  HRESULT GetRefreshPromptAnswers(IUnknown** answers) override { return inner_->GetRefreshPromptAnswers(answers); }
  HRESULT GetPromptAnswers(ICLYRPromptAnswers** answers) override { return inner_->GetPromptAnswers(answers); }
  HRESULT GetReportData(ICLYRReportData** data) override { return inner_->GetReportData(data); }
  HRESULT SetExecutionFlags(LONG flags) override { return inner_->SetExecutionFlags(flags); }
  HRESULT SetHostContext(IUnknown* context) override { return inner_->SetHostContext(context); }
  HRESULT GetUserSession(IUnknown** session) override { return inner_->GetUserSession(session); }
  HRESULT GetJobId(LONG* id) override { return inner_->GetJobId(id); }
  HRESULT SetJobId(LONG id) override { return inner_->SetJobId(id); }
  HRESULT GetExecutionType(LONG* type) override { return inner_->GetExecutionType(type); }
  HRESULT SetDefinitionSaveMode(LONG mode) override { return inner_->SetDefinitionSaveMode(mode); }
  HRESULT SetReplacedByContext(LONG value) override { return inner_->SetReplacedByContext(value); }
  HRESULT GetCubeInstanceId(GUID* id) override { return inner_->GetCubeInstanceId(id); }
  HRESULT SetCubeInstanceId(REFGUID id) override { return inner_->SetCubeInstanceId(id); }
  HRESULT GetDefinitionObject(IUnknown** definition) override { return inner_->GetDefinitionObject(definition); }
  HRESULT GetSecondReportObject(IUnknown** object) override { return inner_->GetSecondReportObject(object); }
  HRESULT GetFirstReportObject(IUnknown** object) override { return inner_->GetFirstReportObject(object); }
  HRESULT LinkReportInstance(ICLYRReportInstance* instance) override { return inner_->LinkReportInstance(instance); }
  HRESULT GetTwoObjectFlag(LONG* flag) override { return inner_->GetTwoObjectFlag(flag); }
  HRESULT GetCounter(LONG kind, LONG* value) override { return inner_->GetCounter(kind, value); }
  HRESULT AddToCounter(LONG kind, LONG delta) override { return inner_->AddToCounter(kind, delta); }
  HRESULT GetQueryStatistics(ICLYRQueryStatistics** statistics) override { return inner_->GetQueryStatistics(statistics); }
  HRESULT GetLinkedCubeInstanceId(GUID* id) override { return inner_->GetLinkedCubeInstanceId(id); }
  HRESULT SetLinkedCubeInstanceId(REFGUID id) override { return inner_->SetLinkedCubeInstanceId(id); }
  HRESULT GetCubeFirstObject(IUnknown** object) override { return inner_->GetCubeFirstObject(object); }
  HRESULT GetCubeSecondObject(IUnknown** object) override { return inner_->GetCubeSecondObject(object); }
  HRESULT ParseMacros(BSTR text, BSTR* result) override { return inner_->ParseMacros(text, result); }
  HRESULT SetState(LONG first, LONG state, LONG third, LONG fourth, LONG fifth) override { return inner_->SetState(first, state, third, fourth, fifth); }
  HRESULT GetLinkedDataVersionId(GUID* id) override { return inner_->GetLinkedDataVersionId(id); }
  HRESULT SetLinkedDataVersionId(REFGUID id) override { return inner_->SetLinkedDataVersionId(id); }
  HRESULT GetDataByteCount(LONGLONG* bytes) override { return inner_->GetDataByteCount(bytes); }
  HRESULT GetInnerReportInstance(ICLYRReportInstance** inner) override { return inner_->GetInnerReportInstance(inner); }
  HRESULT GetConversionValues(IUnknown** object, LONG* value, BSTR* text) override { return inner_->GetConversionValues(object, value, text); }
  HRESULT PrepareSaveAs(LONG value) override { return inner_->PrepareSaveAs(value); }
  HRESULT Remap(IUnknown* context, const VARIANT* first, const VARIANT* second) override { return inner_->Remap(context, first, second); }
  // The copy is passed on just as inner_ made it. No wrapper with a context is put around it here,
  // so code that casts an instance to ContextReportInstance must know that it came from
  // ContextReportFactory.
  HRESULT Duplicate(LONG flags, REFGUID cubeId, LONG kind, ICLYRReportInstance** copy) override { return inner_->Duplicate(flags, cubeId, kind, copy); }
  HRESULT UndoRemap(IUnknown* context, const VARIANT* second) override { return inner_->UndoRemap(context, second); }
  HRESULT GetFlagWord(LONG* flags) override { return inner_->GetFlagWord(flags); }
  HRESULT ApplyConversion(REFGUID id, IUnknown* object, LONG value, BSTR text) override { return inner_->ApplyConversion(id, object, value, text); }
  HRESULT CompleteConversion() override { return inner_->CompleteConversion(); }
  HRESULT GetPublishFlags(LONG* flags) override { return inner_->GetPublishFlags(flags); }
  HRESULT AfterDefinitionSave(LONG first, LONG second) override { return inner_->AfterDefinitionSave(first, second); }
  HRESULT PrepareSwap(LONG value) override { return inner_->PrepareSwap(value); }
  HRESULT SetUpdateValues(const VARIANT* first, const VARIANT* second) override { return inner_->SetUpdateValues(first, second); }
  HRESULT SetOwningCubeInstance(ICLYRCubeInst* cube) override { return inner_->SetOwningCubeInstance(cube); }
  HRESULT GetViewReportId(GUID* id) override { return inner_->GetViewReportId(id); }
  HRESULT GetCubeOptionFlags(LONG* flags) override { return inner_->GetCubeOptionFlags(flags); }
  HRESULT GetConnectionIdCount(LONG* count) override { return inner_->GetConnectionIdCount(count); }
  HRESULT GetConnectionId(LONG index, GUID* id) override { return inner_->GetConnectionId(index, id); }
  HRESULT GetLocaleId(LONG* locale) override { return inner_->GetLocaleId(locale); }
  HRESULT GetCubeTime(DATE* time) override { return inner_->GetCubeTime(time); }
  HRESULT SetCubeTime(DATE time) override { return inner_->SetCubeTime(time); }
  // `source` is not unwrapped. If the caller passes a ContextReportInstance, inner_ receives that
  // wrapper and not its Inner(); the same holds for LinkReportInstance and SetBaseInstance.
  HRESULT TakeResultObjects(ICLYRReportInstance* source) override { return inner_->TakeResultObjects(source); }
  HRESULT SetCubeObjects(IUnknown* first, IUnknown* second) override { return inner_->SetCubeObjects(first, second); }
  HRESULT SetDefinitionText(BSTR text) override { return inner_->SetDefinitionText(text); }
  HRESULT SetBaseInstance(ICLYRReportInstance* base) override { return inner_->SetBaseInstance(base); }
  HRESULT GetIncrementalFlags(LONG* flags) override { return inner_->GetIncrementalFlags(flags); }
  HRESULT GetSourceReportInstance(ICLYRReportInstance** source) override { return inner_->GetSourceReportInstance(source); }
  HRESULT GetObjectHolder(IUnknown** holder) override { return inner_->GetObjectHolder(holder); }
  HRESULT SetDefinitionObject(ICLYRReportDefinition* definition) override { return inner_->SetDefinitionObject(definition); }
  HRESULT SetReportFlags(LONG flags) override { return inner_->SetReportFlags(flags); }
  HRESULT RefuseCube() override { return inner_->RefuseCube(); }
  HRESULT ClearPublishingState(LONG first, LONG second, LONG third) override { return inner_->ClearPublishingState(first, second, third); }
  HRESULT SetStateWord(LONG first, LONG second, LONG third) override { return inner_->SetStateWord(first, second, third); }
  HRESULT GetDimensionMap(IUnknown** map) override { return inner_->GetDimensionMap(map); }
  HRESULT GetSecondDataObject(IUnknown** object) override { return inner_->GetSecondDataObject(object); }
  HRESULT SetInnerObject(IUnknown* object) override { return inner_->SetInnerObject(object); }
  HRESULT SetCallerObject(IUnknown* caller) override { return inner_->SetCallerObject(caller); }
  HRESULT SetDefinitionId(REFGUID id) override { return inner_->SetDefinitionId(id); }
  HRESULT GetCubeData(ICLYRCubeData** data) override { return inner_->GetCubeData(data); }
  // Loading fills inner_ and leaves context_ alone. The resets counter moves only when the caller
  // itself fetches the context and calls Reset, so a test can tell the two steps apart.
  HRESULT Load(ICLYRReadBlockStream* stream, ICLYRObjectSource* source, LONG flags) override {
    return inner_->Load(stream, source, flags);
  }
  HRESULT Save(ICLYRWriteBlockStream* stream, LONG flags, LONG extraFlags, LONG reserved,
               IUnknown* saveObject) override {
    return inner_->Save(stream, flags, extraFlags, reserved, saveObject);
  }

 private:
  ZrCOM::ComPtr<CubeHost::ReportInstance> inner_;
  // Set once in the constructor and not replaced. A caller that took a reference through
  // GetSourceObject can keep the context alive after the instance is gone.
  ZrCOM::ComPtr<ContextObject> context_;
};

// Creates through the host's own factory and wraps what it made. It keeps no
// reference: an instance the cube lets go of (an unload) is freed with its
// data, as the host's own factory does.
class ContextReportFactory : public CubeHost::HostObject<ICLYRReportInstanceFactory> {
 public:
  // Scene builds this over host_.Factory() and then registers it as the kReportInstanceFactory
  // component, so code that asks the host for that component gets wrapped instances.
  explicit ContextReportFactory(CubeHost::ReportInstanceFactory* hostFactory) : hostFactory_(hostFactory) {}

  HRESULT CreateReportInstance(IUnknown* definition, LONG reserved, LONG mode, IUnknown* session,
                               IUnknown** instance) override {
    // The output is cleared before anything can fail, so on the early return below the caller
    // finds null and no stale pointer.
    if (instance == nullptr) return E_POINTER;
    *instance = nullptr;
    ZrCOM::ComPtr<IUnknown> created;
    if (const HRESULT hr = hostFactory_->CreateReportInstance(definition, reserved, mode, session, created.Receive());
        FAILED(hr) || !created) {
      // Also reached when the host factory reports success but gives no object. That success code
      // is passed on with *instance still null, so a caller has to look at the pointer as well as
      // the result.
      return hr;
    }
    // The way to the concrete class leads through ICLYRReportInstance, since an IUnknown pointer
    // alone does not tell which interface base of the object it belongs to.
    ZrCOM::ComPtr<ICLYRReportInstance> asInstance;
    created.As(&asInstance);
    // The downcast is unchecked and relies on hostFactory_ making CubeHost::ReportInstance
    // objects. The wrapper needs its own reference to the object, because `created` and
    // `asInstance` drop theirs on return.
    auto wrapped =
        CubeHost::MakeHostObject<ContextReportInstance>(static_cast<CubeHost::ReportInstance*>(asInstance.Get()));
    // Copied once, before the caller can see the instance. Later changes to the factory's value
    // reach only later instances: set E_FAIL, create A, set S_OK, create B, and A still refuses
    // resets while B accepts them. To change A, set its Context()->resetResult.
    wrapped->Context()->resetResult = resetResult.load();
    *instance = static_cast<ICLYRReportInstance*>(wrapped.Detach());
    return S_OK;
  }
  HRESULT GetSecondListenerObject(IUnknown** listener) override {
    return hostFactory_->GetSecondListenerObject(listener);
  }

  // The result every reset of a new instance's context answers.
  std::atomic<HRESULT> resetResult{S_OK};

 private:
  ZrCOM::ComPtr<CubeHost::ReportInstanceFactory> hostFactory_;
};

}  // namespace CubeInstTest
