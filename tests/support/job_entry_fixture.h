// What the job-entry tests share: a cube report's job keyed like the road
// environment's published cubes, a message catalogue that shows the first two
// arguments, and the manager's name list and cube counters.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/perfmon/performance_monitor.h"
#include "platform/resource/message_catalogue.h"
#include "tests/support/request_road_fixture.h"

namespace JobEntryTest {

// Every message shows its first two arguments as "a|b".
class ArgumentCatalogue : public ZrResource::MessageCatalogue {
 public:
  bool GetMessageTemplate(HRESULT, ZrResource::LanguageID, std::string_view, std::u16string& text) const override {
    text = u"%1|%2";
    return true;
  }
};

inline void ShowArguments() {
  ModuleGlobalsHolder::Get()->ComError().SetCatalogue(std::make_shared<ArgumentCatalogue>());
}

// A cube report's job for the sales report, with the keys RoadEnvironment's
// Publish gives its cubes by default.
inline CubeHost::ReportInstanceSpec JobSpec(LONG jobId, LONG cubeOptions = 0x1) {
  CubeHost::ReportInstanceSpec spec;
  spec.executionType = ReportInstanceValue::kExecutionCubeReport;
  spec.cubeOptionFlags = cubeOptions;
  spec.definitionId = RoadTest::kReportId;
  spec.jobId = jobId;
  spec.user = RoadTest::Alice();
  spec.promptAnswers = {{u"Region", u"North"}};
  spec.dataRows = RoadTest::kRows;
  return spec;
}

// The manager's cube name list (a protected field).
struct ManagerNames : CLYRCubeManager {
  static CubeNameList& Of(CLYRCubeManager& manager) {
    CubeNameList CLYRCubeManager::*names = &ManagerNames::cubeNames_;
    return manager.*names;
  }
  static int32_t CubeCount(CLYRCubeManager& manager) {
    ZrSynch::AtomicLong CLYRCubeManager::*count = &ManagerNames::cubeCount_;
    return (manager.*count).Get();
  }
};

inline int64_t CubeCountCounter() { return ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubeCount); }

}  // namespace JobEntryTest

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "CubeServer/include/host/user_session.h"
#include "tests/support/cube_inst_report_instance.h"

namespace JobEntryTest {

// Lets `parties` threads through together, once; a thread waits at most a
// generous bound so that a lost party fails the test instead of hanging it.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : waiting_(parties) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ <= 0) {
      changed_.notify_all();
      return;
    }
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waiting_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_;
};

// A user session that meets the rendezvous when the new cube reads its
// owner's name, which happens while the job's pool entry is being made.
class RendezvousSession : public CubeHost::HostObject<ICLYRUserSession> {
 public:
  RendezvousSession(ZrCOM::ComPtr<ICLYRUserSession> inner, std::shared_ptr<Rendezvous> rendezvous)
      : inner_(std::move(inner)), rendezvous_(std::move(rendezvous)) {}
  HRESULT GetUserId(GUID* id) override { return inner_->GetUserId(id); }
  HRESULT GetSecondId(GUID* id) override { return inner_->GetSecondId(id); }
  HRESULT GetNameFlags(LONG* flags) override { return inner_->GetNameFlags(flags); }
  HRESULT GetDisplayName(BSTR* name) override { return inner_->GetDisplayName(name); }
  HRESULT GetOwnerName(BSTR* name) override {
    rendezvous_->ArriveAndWait();
    return inner_->GetOwnerName(name);
  }
  HRESULT GetLocale(LONG* locale) override { return inner_->GetLocale(locale); }
  HRESULT GetProjectLocale(REFGUID projectId, LONG kind, LONG* locale) override {
    return inner_->GetProjectLocale(projectId, kind, locale);
  }
  HRESULT GetConnectionLogin(REFGUID connectionId, GUID* loginId) override {
    return inner_->GetConnectionLogin(connectionId, loginId);
  }
  HRESULT HasCubePrivilege(bool* privileged) override { return inner_->HasCubePrivilege(privileged); }

 private:
  ZrCOM::ComPtr<ICLYRUserSession> inner_;
  std::shared_ptr<Rendezvous> rendezvous_;
};

// A job's report instance whose user session meets the rendezvous.
class RendezvousJob : public CubeInstTest::ContextReportInstance {
 public:
  RendezvousJob(CubeHost::ReportInstance* inner, std::shared_ptr<Rendezvous> rendezvous)
      : ContextReportInstance(inner), rendezvous_(std::move(rendezvous)) {}
  HRESULT GetUserSession(IUnknown** session) override {
    ZrCOM::ComPtr<IUnknown> object;
    if (const HRESULT hr = Inner()->GetUserSession(object.Receive()); FAILED(hr)) return hr;
    ZrCOM::ComPtr<ICLYRUserSession> user;
    if (!object || FAILED(object.As(&user)) || !user) return E_NOINTERFACE;
    const auto meeting = CubeHost::MakeHostObject<RendezvousSession>(user, rendezvous_);
    *session = meeting->Unknown();
    (*session)->AddRef();
    return S_OK;
  }

 private:
  std::shared_ptr<Rendezvous> rendezvous_;
};

}  // namespace JobEntryTest
