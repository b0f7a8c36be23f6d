// The refresh job a cube's report is resubmitted as: what the host's objects
// and the job's request context are handed, the refusal of a context that is
// not the module's own, and that a failure at any step gives back every
// reference taken.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CubeServer/component/process_context.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/prompt_answers.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/server_object.h"
#include "CubeServer/manager/cube_manager.h"
#include "host/host.h"
#include "host/host_object.h"
#include "platform/messages/messages.h"

namespace {

using ZrMessage::ICLYRWriteMessage;

constexpr GUID kDefinition = ZrCOM::MakeGuid("A1B2C3D4-0000-4000-8000-00000000D001");
constexpr GUID kCallerId = ZrCOM::MakeGuid("A1B2C3D4-0000-4000-8000-00000000C005");
constexpr GUID kCallerOwnId = ZrCOM::MakeGuid("A1B2C3D4-0000-4000-8000-00000000C012");
constexpr LONG kCallerInteger = 4711;

// What the job's messages were given, one entry per message in the order
// they were made.
struct MessageRecord {
  LONG code = 0;
  LONG integer = 0;
  GUID guid{};
  std::vector<int> cleared;  // slots 16 and 18, with value 0
};

struct MessageLog {
  std::vector<MessageRecord> messages;
  int failChildAt = -1;  // the child creation that fails (0: the first)
  int children = 0;
};

// A write message that records what it is given and leaves the rest to a
// real one.
class RecordingMessage : public CubeHost::HostObject<ICLYRWriteMessage> {
 public:
  RecordingMessage(std::shared_ptr<MessageLog> log, ZrCOM::ComPtr<ICLYRWriteMessage> inner)
      : log_(std::move(log)), inner_(std::move(inner)), index_(log_->messages.size()) {
    log_->messages.emplace_back();
  }

  HRESULT GetKind(LONG* kind) override { return inner_->GetKind(kind); }
  HRESULT GetWriteStream(ICLYRWriteBlockStream** stream) override { return inner_->GetWriteStream(stream); }
  HRESULT SetPackFlag() override { return inner_->SetPackFlag(); }
  HRESULT ClearValue16(LONG value) override {
    if (value == 0) Record().cleared.push_back(16);
    return S_OK;
  }
  HRESULT ClearValue18(LONG value) override {
    if (value == 0) Record().cleared.push_back(18);
    return S_OK;
  }
  HRESULT SetMessageCode(LONG code) override {
    Record().code = code;
    return S_OK;
  }
  HRESULT SetMessageInteger(LONG value) override {
    Record().integer = value;
    return S_OK;
  }
  HRESULT SetMessageGuid(REFGUID id) override {
    Record().guid = id;
    return S_OK;
  }
  HRESULT GetErrorStream(LONG code, ZrMessage::ICLYRMessageStream** stream) override {
    return inner_->GetErrorStream(code, stream);
  }
  HRESULT Finish() override { return inner_->Finish(); }
  HRESULT NewWriteMessage(ICLYRWriteMessage** child) override {
    if (child == nullptr) return E_POINTER;
    *child = nullptr;
    if (log_->children++ == log_->failChildAt) return E_OUTOFMEMORY;
    ZrCOM::ComPtr<ICLYRWriteMessage> inner;
    if (const HRESULT hr = inner_->NewWriteMessage(inner.Receive()); FAILED(hr)) return hr;
    *child = CubeHost::MakeHostObject<RecordingMessage>(log_, inner).Detach();
    return S_OK;
  }
  HRESULT ToReadMessage(ZrMessage::ICLYRReadMessage** read) override { return inner_->ToReadMessage(read); }
  HRESULT GetFinishCount(LONG* count) override { return inner_->GetFinishCount(count); }

 private:
  MessageRecord& Record() { return log_->messages[index_]; }

  std::shared_ptr<MessageLog> log_;
  ZrCOM::ComPtr<ICLYRWriteMessage> inner_;
  size_t index_;
};

// A manager whose refresh jobs are built around recording messages.
class RefreshManager : public CLYRCubeManager {
 public:
  HRESULT hNewRefreshMessage(ICLYRWriteMessage** message) override {
    if (failRequest) return E_OUTOFMEMORY;
    ZrCOM::ComPtr<ICLYRWriteMessage> inner;
    if (const HRESULT hr = ZrMessage::CreateWriteMessage(inner.Receive()); FAILED(hr)) return hr;
    *message = CubeHost::MakeHostObject<RecordingMessage>(log, inner).Detach();
    return S_OK;
  }

  std::shared_ptr<MessageLog> log = std::make_shared<MessageLog>();
  bool failRequest = false;
};

class CubeRefreshJobTest : public ::testing::Test {
 protected:
  CubeRefreshJobTest() {
    CComObject<RefreshManager>* created = nullptr;
    EXPECT_EQ(CComObject<RefreshManager>::CreateInstance(&created), S_OK);
    manager_ = ZrCOM::ComPtr<RefreshManager>(created);
    CubeHost::ReportDefinitionFields fields;
    fields.info.id = kDefinition;
    host_.AddDefinition(std::move(fields));
    session_ = host_.MakeSession({});

    CComObject<CLYRProcessContext>* caller = nullptr;
    EXPECT_EQ(CLYRProcessContext::Create(&caller), S_OK);
    caller_ = ZrCOM::ComPtr<CLYRProcessContext>::Attach(caller);
    ZrCOM::ComPtr<ICLYRWriteMessage> request, reply, output;
    ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> read;
    EXPECT_EQ(ZrMessage::CreateWriteMessage(request.Receive()), S_OK);
    EXPECT_EQ(ZrMessage::CreateWriteMessage(reply.Receive()), S_OK);
    EXPECT_EQ(ZrMessage::CreateWriteMessage(output.Receive()), S_OK);
    EXPECT_EQ(request->ToReadMessage(read.Receive()), S_OK);
    EXPECT_EQ(caller_->InitWithReadMessage(0, read.Get(), reply.Get(), output.Get(), kCallerId), S_OK);
    EXPECT_EQ(caller_->PutSession(session_->Unknown()), S_OK);
    EXPECT_EQ(caller_->PutOwnId13(kCallerOwnId), S_OK);
    EXPECT_EQ(caller_->PutOwnLong11(kCallerInteger), S_OK);
  }

  HRESULT Submit(LPCOLESTR promptAnswers, IUnknown* context) {
    return manager_->hSubmitCubeRefreshJob(host_.Objects(), host_.Settings(), kDefinition, promptAnswers, context);
  }
  HRESULT Submit(LPCOLESTR promptAnswers) { return Submit(promptAnswers, caller_->GetContextInterface()); }

  // The references the caller's context and session have now.
  ULONG CallerReferences() {
    caller_->AddRef();
    return caller_->Release();
  }
  ULONG SessionReferences() {
    session_->AddRef();
    return session_->Release();
  }

  std::string ArgumentsOf(std::string_view interfaceName, int32_t operation) {
    const auto calls = host_.Calls().CallsOf(interfaceName, operation);
    return calls.size() == 1 ? calls[0].arguments : "called " + std::to_string(calls.size()) + " times";
  }

  CubeHost::Host host_;
  ZrCOM::ComPtr<RefreshManager> manager_;
  ZrCOM::ComPtr<CubeHost::UserSession> session_;
  ZrCOM::ComPtr<CLYRProcessContext> caller_;
};

TEST_F(CubeRefreshJobTest, TheHostIsHandedTheJobsValues) {
  ASSERT_EQ(Submit(u"<answers/>"), S_OK);

  // Three messages, each with the job's code; the request carries the
  // caller's integer and id and has its two values cleared.
  const MessageLog& log = *manager_->log;
  ASSERT_EQ(log.messages.size(), 3u);
  for (const MessageRecord& message : log.messages) EXPECT_EQ(message.code, 41);
  EXPECT_EQ(log.messages[0].integer, kCallerInteger);
  EXPECT_EQ(log.messages[0].guid, kCallerOwnId);
  EXPECT_EQ(log.messages[0].cleared, (std::vector<int>{18, 16}));

  EXPECT_EQ(ArgumentsOf(ICLYRObjectSource::kName, 13),
            CubeHost::FormatHostArgument(kDefinition) + ", 3, 1, null, 0, 0");
  EXPECT_EQ(ArgumentsOf(ICLYRReportInstanceFactory::kName, 8), "obj, 0, 2, obj");
  EXPECT_EQ(ArgumentsOf(ICLYRReportInstance::kName, 31), std::to_string(static_cast<LONG>(0x8000003Fu)));
  EXPECT_EQ(ArgumentsOf(ICLYRPromptAnswers::kName, 21), "32768, \"<answers/>\"");

  const std::vector<CubeHost::SubmittedJob> jobs = host_.Server()->SubmittedJobs();
  ASSERT_EQ(jobs.size(), 1u);
  const CubeHost::SubmittedJob& job = jobs[0];
  EXPECT_EQ(job.first, 1);
  EXPECT_EQ(job.second, -1);
  EXPECT_EQ(job.third, 2);
  EXPECT_EQ(job.options, (std::vector<LONG>{6, 2}));

  // The job's context: a new one of the module's own, with the caller's
  // session, id and integer, the new report instance and a read message.
  ZrCOM::ComPtr<ICLYRProcessContext> held;
  CLYRProcessContext* context = CLYRProcessContext::OwnContextOf(job.context.Get(), held);
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context, caller_.Get());
  ZrCOM::ComPtr<IUnknown> session;
  ASSERT_EQ(context->GetSession(session.Receive()), S_OK);
  EXPECT_EQ(session.Get(), session_->Unknown());
  GUID id{};
  ASSERT_EQ(context->GetOwnId12(&id), S_OK);
  EXPECT_EQ(id, kCallerOwnId);
  LONG integer = 0;
  ASSERT_EQ(context->GetOwnLong10(&integer), S_OK);
  EXPECT_EQ(integer, kCallerInteger);
  ZrCOM::ComPtr<IUnknown> instance;
  ASSERT_EQ(context->GetReportInstance(instance.Receive()), S_OK);
  ZrCOM::ComPtr<IUnknown> submittedInstance;
  ASSERT_EQ(job.instance.As(&submittedInstance), S_OK);
  EXPECT_EQ(instance.Get(), submittedInstance.Get());
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> read;
  ASSERT_EQ(context->GetReadMessage(read.Receive()), S_OK);
  EXPECT_TRUE(read);
}

TEST_F(CubeRefreshJobTest, WithoutPromptAnswersNoneAreLoaded) {
  ASSERT_EQ(Submit(nullptr), S_OK);
  EXPECT_EQ(host_.Calls().CountOf(ICLYRReportInstance::kName, 14), 0u);
  EXPECT_EQ(host_.Calls().CountOf(ICLYRPromptAnswers::kName, 21), 0u);
  EXPECT_EQ(host_.Server()->SubmittedJobs().size(), 1u);
}

// A context the module did not make is never used as one of its own.
TEST_F(CubeRefreshJobTest, OnlyTheModulesOwnContextsAreAccepted) {
  auto foreign = CubeHost::MakeHostObject<CubeHost::HostObject<IUnknown>>();
  for (IUnknown* context : {static_cast<IUnknown*>(nullptr), foreign->Unknown(), session_->Unknown()}) {
    host_.Calls().ClearLog();
    EXPECT_EQ(Submit(nullptr, context), E_INVALIDARG);
    EXPECT_TRUE(host_.Calls().Calls().empty());
    EXPECT_TRUE(manager_->log->messages.empty());
  }
  EXPECT_TRUE(host_.Server()->SubmittedJobs().empty());
}

// A failure at each host call in turn, and at each message allocation, ends
// the job with that failure and leaves no object of the job alive and no
// reference on the caller's.
TEST_F(CubeRefreshJobTest, EveryFailureGivesBackEveryReference) {
  const ULONG callerBefore = CallerReferences();
  const ULONG sessionBefore = SessionReferences();
  CubeHost::HostCallSwitch& calls = host_.Calls();
  calls.ResetSequence();
  ASSERT_EQ(Submit(u"<answers/>"), S_OK);
  const uint64_t count = calls.CallsSoFar();
  ASSERT_GE(count, 8u);
  // The job that went through stays with the host's server object, and its
  // context holds the session.
  const int64_t liveWithJob = CubeHost::LiveHostObjects();
  for (uint64_t k = 0; k < count; ++k) {
    calls.ResetSequence();
    calls.FailCallAt(k, E_ACCESSDENIED);
    const HRESULT hr = Submit(u"<answers/>");
    const CubeHost::HostCallRecord failed = calls.Calls().at(k);
    calls.ClearFailures();
    SCOPED_TRACE(failed.interfaceName + " " + std::to_string(failed.operation));
    EXPECT_EQ(hr, E_ACCESSDENIED);
    EXPECT_EQ(host_.Server()->SubmittedJobs().size(), 1u);
    EXPECT_EQ(CubeHost::LiveHostObjects(), liveWithJob);
    EXPECT_EQ(SessionReferences(), sessionBefore + 1);  // the first job's context holds it
  }
  for (int child = -1; child < 2; ++child) {
    manager_->failRequest = child < 0;
    manager_->log->failChildAt = child;
    manager_->log->children = 0;
    EXPECT_EQ(Submit(u"<answers/>"), E_OUTOFMEMORY);
    EXPECT_EQ(CubeHost::LiveHostObjects(), liveWithJob);
  }
  EXPECT_EQ(CallerReferences(), callerBefore);
}

}  // namespace
