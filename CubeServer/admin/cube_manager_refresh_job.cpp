// The resubmission of a cube's report as a refresh job of the host: a new
// request context is built around a write message, takes the caller's
// session and request values, and carries a new report instance of the
// definition (with the cube's prompt answers) to the host's job submitter.
// Every reference taken is held by a smart pointer, so each early return
// gives them all back.
#include "CubeServer/component/process_context.h"
#include "CubeServer/cube/report_instance_factory.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/server_object.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/messages/messages.h"

namespace {

using ZrMessage::ICLYRWriteMessage;

// What the refresh job's messages, instance and submission carry.
namespace RefreshJob {
constexpr LONG kMessageCode = 41;
constexpr LONG kContextValue = -1;
constexpr LONG kLoadFlags = 1;
constexpr LONG kCreateMode = 2;
constexpr LONG kExecutionFlags = static_cast<LONG>(0x8000003Fu);
constexpr LONG kLoadAnswersFlags = 0x8000;
constexpr LONG kSubmitFirst = 1;
constexpr LONG kSubmitSecond = -1;
constexpr LONG kSubmitThird = 2;
constexpr LONG kOptions[] = {6, 2};
}  // namespace RefreshJob

// The job's write message and its two children, each with the job's code.
struct RefreshMessages {
  ZrCOM::ComPtr<ICLYRWriteMessage> request;
  ZrCOM::ComPtr<ICLYRWriteMessage> first;
  ZrCOM::ComPtr<ICLYRWriteMessage> second;
};

HRESULT NewChild(ICLYRWriteMessage* parent, ZrCOM::ComPtr<ICLYRWriteMessage>& child) {
  if (FAILED(parent->NewWriteMessage(child.Receive())) || !child) return E_OUTOFMEMORY;
  return S_OK;
}

// Copies the caller's session, id and integer into the job's context and
// gives the integer and the id to the request message as well.
HRESULT CopyCallerValues(CLYRProcessContext& caller, CLYRProcessContext& job, ICLYRWriteMessage* request) {
  ZrCOM::ComPtr<IUnknown> session;
  if (const HRESULT hr = caller.GetSession(session.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = job.PutSession(session.Get()); FAILED(hr)) return hr;
  GUID id = GUID_NULL;
  if (const HRESULT hr = caller.GetOwnId12(&id); FAILED(hr)) return hr;
  if (const HRESULT hr = job.PutOwnId13(id); FAILED(hr)) return hr;
  LONG value = 0;
  if (const HRESULT hr = caller.GetOwnLong10(&value); FAILED(hr)) return hr;
  if (const HRESULT hr = job.PutOwnLong11(value); FAILED(hr)) return hr;
  if (const HRESULT hr = request->SetMessageInteger(value); FAILED(hr)) return hr;
  return request->SetMessageGuid(id);
}

// A new report instance of the definition in the session, with the refresh
// job's execution flags.
HRESULT NewRefreshInstance(ICLYRObjectSource* objectSource, const GUID& definitionId, IUnknown* session,
                           ZrCOM::ComPtr<ICLYRReportInstance>& instance) {
  ZrCOM::ComPtr<IUnknown> definition;
  if (const HRESULT hr = objectSource->LoadObject(definitionId, ObjectType::kReportDefinition, RefreshJob::kLoadFlags,
                                                  nullptr, 0, 0, definition.Receive());
      hr != S_OK) {
    return hr;
  }
  ZrCOM::ComPtr<ICLYRDefinitionKind> kind;
  if (!definition || FAILED(definition.As(&kind)) || !kind) return E_NOINTERFACE;
  ZrCOM::ComPtr<ICLYRReportInstanceFactory> factory;
  if (const HRESULT hr = FindReportInstanceFactory(objectSource, factory); FAILED(hr)) return hr;
  ZrCOM::ComPtr<IUnknown> created;
  if (const HRESULT hr = factory->CreateReportInstance(kind.Get(), 0, RefreshJob::kCreateMode, session,
                                                       created.Receive());
      FAILED(hr)) {
    return hr;
  }
  if (!created || FAILED(created.As(&instance)) || !instance) return E_NOINTERFACE;
  return instance->SetExecutionFlags(RefreshJob::kExecutionFlags);
}

HRESULT LoadPromptAnswers(ICLYRReportInstance* instance, LPCOLESTR text) {
  ZrCOM::ComPtr<IUnknown> object;
  if (const HRESULT hr = instance->GetRefreshPromptAnswers(object.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRPromptAnswers> answers;
  if (!object || FAILED(object.As(&answers)) || !answers) return E_NOINTERFACE;
  const ZrCOM::Bstr xml = ZrCOM::Bstr::Attach(SysAllocString(text));
  if (xml.Get() == nullptr) return E_OUTOFMEMORY;
  return answers->LoadAnswersXml(RefreshJob::kLoadAnswersFlags, xml.Get());
}

// The job's options: a VARIANT holding the array of 32-bit integers.
HRESULT MakeOptions(ZrCOM::Variant& options) {
  constexpr ULONG kCount = sizeof(RefreshJob::kOptions) / sizeof(RefreshJob::kOptions[0]);
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, kCount);
  if (array == nullptr) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data)) || data == nullptr) {
    SafeArrayDestroy(array);
    return E_OUTOFMEMORY;
  }
  auto* items = static_cast<LONG*>(data);
  for (const LONG value : RefreshJob::kOptions) *items++ = value;
  SafeArrayUnaccessData(array);
  VARIANT* slot = options.Receive();
  slot->vt = VT_ARRAY | VT_I4;
  slot->parray = array;
  return S_OK;
}

}  // namespace

HRESULT CLYRCubeManager::hNewRefreshMessage(ICLYRWriteMessage** message) {
  return ZrMessage::CreateWriteMessage(message);
}

HRESULT CLYRCubeManager::hSubmitCubeRefreshJob(ICLYRObjectSource* objectSource, ICLYRProjectSettings* settings,
                                               const GUID& definitionId, LPCOLESTR promptAnswers,
                                               IUnknown* callerContext) {
  // The caller's own values are read through the class itself, so any other
  // object is refused before it is used.
  ZrCOM::ComPtr<ICLYRProcessContext> callerHeld;
  CLYRProcessContext* caller = CLYRProcessContext::OwnContextOf(callerContext, callerHeld);
  if (caller == nullptr) return E_INVALIDARG;
  if (objectSource == nullptr || settings == nullptr) return E_POINTER;

  CComObject<CLYRProcessContext>* made = nullptr;
  if (FAILED(CLYRProcessContext::Create(&made)) || made == nullptr) return E_OUTOFMEMORY;
  const ZrCOM::ComPtr<ICLYRProcessContext> jobHeld = ZrCOM::ComPtr<ICLYRProcessContext>::Attach(made);
  CLYRProcessContext& job = *made;

  RefreshMessages messages;
  if (FAILED(hNewRefreshMessage(messages.request.Receive())) || !messages.request) return E_OUTOFMEMORY;
  if (const HRESULT hr = NewChild(messages.request.Get(), messages.first); FAILED(hr)) return hr;
  if (const HRESULT hr = NewChild(messages.request.Get(), messages.second); FAILED(hr)) return hr;
  for (ICLYRWriteMessage* message : {messages.request.Get(), messages.first.Get(), messages.second.Get()}) {
    if (const HRESULT hr = message->SetMessageCode(RefreshJob::kMessageCode); FAILED(hr)) return hr;
  }

  GUID callerId = GUID_NULL;
  if (const HRESULT hr = caller->GetId5(&callerId); FAILED(hr)) return hr;
  if (const HRESULT hr = job.InitWithRequestMessage(RefreshJob::kContextValue, messages.request.Get(),
                                                    messages.second.Get(), messages.first.Get(), callerId);
      FAILED(hr)) {
    return hr;
  }
  if (const HRESULT hr = CopyCallerValues(*caller, job, messages.request.Get()); FAILED(hr)) return hr;

  ZrCOM::ComPtr<IUnknown> session;
  if (const HRESULT hr = job.GetSession(session.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRReportInstance> instance;
  if (const HRESULT hr = NewRefreshInstance(objectSource, definitionId, session.Get(), instance); FAILED(hr)) {
    return hr;
  }
  if (promptAnswers != nullptr) {
    if (const HRESULT hr = LoadPromptAnswers(instance.Get(), promptAnswers); FAILED(hr)) return hr;
  }

  if (const HRESULT hr = job.PutReportInstance(instance.Get()); FAILED(hr)) return hr;
  if (const HRESULT hr = messages.request->ClearValue18(0); FAILED(hr)) return hr;
  if (const HRESULT hr = messages.request->ClearValue16(0); FAILED(hr)) return hr;
  if (const HRESULT hr = job.RequestToReadMessage(); FAILED(hr)) return hr;

  ZrCOM::ComPtr<ICLYRServerObject> submitter;
  if (const HRESULT hr = settings->GetServerObject(submitter.Receive()); FAILED(hr)) return hr;
  if (!submitter) return E_NOINTERFACE;
  ZrCOM::Variant options;
  if (const HRESULT hr = MakeOptions(options); FAILED(hr)) return hr;
  LONG submitted = 0;
  return submitter->SubmitJob(job.GetContextInterface(), instance.Get(), RefreshJob::kSubmitFirst,
                              RefreshJob::kSubmitSecond, RefreshJob::kSubmitThird, &options.Get(), &submitted);
}
