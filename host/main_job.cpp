/*
 * Runs cube reports through a component made from a loaded module and checks that the views of
 * them get the right rows. A ComponentSession creates and initialises the component and hands out
 * its processing entry; ExecuteCubeReports sends each report through that entry up to twice, and
 * ServeViews then asks for views of those that were published. The CubeReport vector is the state
 * they share: seed, row count and cube id recorded by the first are what the second compares with.
 * TakeSwapMark has to come before the work that ReadSwapping measures, because both read running
 * totals.
 */
#include "host/main_job.h"


#include <fstream>
#include <sstream>

#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/host/change_listeners.h"
#include "host/host_file_write.h"
#include "host/query_statistics.h"
#include "host/request_context.h"
#include "platform/base/computer_name.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "platform/com/class_factory.h"
#include "platform/perfmon/performance_monitor.h"

namespace CubeHost {
namespace {

namespace RI = ReportInstanceValue;

constexpr GUID kConnectionId = ZrCOM::MakeGuid("6D4F81A3-BE50-4279-8146-AF805EBD3294");
constexpr GUID kSharedLogin = ZrCOM::MakeGuid("7E5092B4-CF61-438A-9257-B091AFCE43A5");
constexpr GUID kConnectionReference = ZrCOM::MakeGuid("CDA5E709-14B6-4DDF-A7AC-05E6F4B398FA");

// What the component tells the notification sink about a cube's memory.
constexpr LONG kNotifyPagedIn = 5;
constexpr LONG kNotifyKeptInMemory = 7;

// The reports and their views use this one list, so both ask with the same prompt answers. It is
// built on the first call and lives until the process ends, so the reference stays valid.
const PromptAnswerList& JobAnswers() {
  static const PromptAnswerList answers = {{u"Region", u"North"}};
  return answers;
}

// Each instance is one request of its user, served with a request context.
HRESULT ProcessInstance(ICLYRProcess& process, Host& host, ReportInstance* instance) {
  ZrCOM::ComPtr<HostJob> job = host.MakeJob(instance);
  const ZrCOM::ComPtr<UserSession> session = instance->Session();
  // A named local, so that the request context lasts until Process has returned. Locals go in
  // reverse order, so it also ends before the session reference above is released.
  ServedRequest request(session ? session->Unknown() : nullptr);
  return process.Process(nullptr, job.Get());
}

// Every `every` steps (or every tenth of a long run when `every` is 0), and
// after the last.
void Progress(const JobLog& log, const char* what, size_t done, size_t total, uint32_t every) {
  size_t step = every;
  // Returning below 20 keeps the step at 2 or more, so the modulo never divides by zero. A total
  // of 45 gives step 4: lines at 4, 8 and so on to 44, then the last at 45.
  if (step == 0) {
    if (total < 20) return;
    step = total / 10;
  }
  if (done % step == 0 || done == total) {
    log("  " + std::string(what) + " " + std::to_string(done) + "/" + std::to_string(total));
  }
}

// `digits` is a minimum width: Hex(0x1004, 4) gives 0x1004, and a negative state cast to unsigned
// still shows all 8 digits. The buffer holds the longest 8-digit form, 11 characters with the
// terminator.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Utf8(std::u16string_view text) { return ZrBase::WideCharToUTF8Lossy(text); }

// The rows the view's cube holds: those of the cube's report instance that
// the component linked to the view.
std::shared_ptr<const CubeTable> LinkedRows(ReportInstance& view) {
  for (const ZrCOM::ComPtr<ICLYRReportInstance>& linked : view.LinkedInstances()) {
    // The cube's instance is one the host made: the job's, or one the
    // component asked the factory for to load the cube from its files.
    if (auto* own = dynamic_cast<ReportInstance*>(linked.Get())) {
      // An instance without a table is passed over; the first one that has rows decides.
      if (auto table = own->Table()) return table;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<UserSessionFields> MainJobUsers() {
  // Fixed ids, so every run presents the same users. The names must stay free of spaces, since the
  // report record reads the owner back as a single word.
  const std::pair<GUID, std::u16string> people[] = {
      {ZrCOM::MakeGuid("9A72B4D6-E183-4AAC-B479-D2B3C1E065C7"), u"alice"},
      {ZrCOM::MakeGuid("AB83C5E7-F294-4BBD-858A-E3C4D2F176D8"), u"bob"},
      {ZrCOM::MakeGuid("BC94D6F8-03A5-4CCE-969B-F4D5E3A287E9"), u"carol"},
  };
  std::vector<UserSessionFields> users;
  for (const auto& [id, name] : people) {
    UserSessionFields user;
    user.userId = id;
    user.ownerName = name;
    user.displayName = name;
    user.connectionLogins = {{kConnectionId, kSharedLogin}};
    users.push_back(std::move(user));
  }
  return users;
}

HostOptions MainJobHostOptions(const std::string& settingsFile) {
  HostOptions options;
  options.settingsFile = settingsFile;
  options.project.connectionIds = {kConnectionId};
  options.project.connectionReferenceId = kConnectionReference;
  return options;
}

bool WriteMainJobSettings(const std::string& settingsFile, const std::filesystem::path& cubeFolder,
                          uint64_t memoryLimitMB, std::string* error) {
  std::ostringstream file;
  file << "# the project's cube settings\n" << ProjectSetting::kCubeDirectory << " = " << cubeFolder.string() << "\n";
  // With a limit of 0 the line is left out altogether, not written as a zero limit.
  if (memoryLimitMB != 0) file << ProjectSetting::kMaxCubeMemoryMB << " = " << memoryLimitMB << "\n";
  std::string cause;
  const bool written = ReplaceHostFile(settingsFile, file.str(), cause);
  // The cause goes into a local first because callers may pass no `error`.
  if (!written && error != nullptr) *error = cause;
  return written;
}

std::filesystem::path ProjectFolder(const Host& host) {
  const std::u16string cubeDirectory = host.Settings()->TextSetting(ProjectSetting::kCubeDirectory);
  GUID projectId{};
  host.Settings()->GetProjectId(&projectId);
  const std::filesystem::path base =
      cubeDirectory.empty() ? std::filesystem::current_path() / "Cube" : std::filesystem::path(Utf8(cubeDirectory));
  // Gives for example <base>/Server_HOST1_P<project id>. The name has to match the one the cube
  // manager builds, or callers look in the wrong folder.
  return base / ("Server_" + Utf8(ZrBase::GetComputerName()) + "_P" + Utf8(ZrBase::Guid2String(projectId)));
}

// `updated` starts as E_FAIL, so a report whose second request was never sent does not count as
// published.
bool CubeReport::Published() const { return SUCCEEDED(updated) && stateAfterUpdate == RI::kStateCubeUpdated; }

// --- the component ---

ComponentSession::~ComponentSession() { Uninit(); }

// The factory is needed only for this call and is released on return. The component's code lives
// in the module, so the module must stay loaded until the session has released the component.
HRESULT ComponentSession::Create(const LoadedModule& module) {
  ZrCOM::ComPtr<IClassFactory> factory;
  HRESULT hr = module.GetClassObject(CLSID_LYRCubeServer, IID_IClassFactory, reinterpret_cast<void**>(factory.Receive()));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_OF<ICLYRComponent>(), reinterpret_cast<void**>(component_.Receive()));
}

LONG ComponentSession::Role() const {
  LONG role = 0;
  if (component_) component_->GetRole(&role);
  return role;
}

HRESULT ComponentSession::Init(Host& host) {
  if (!component_) return E_UNEXPECTED;
  // Installed ahead of the component's Init, so that it is in place for whatever Init itself
  // creates.
  InstallQueryStatisticsFactory();  // the statistics objects cubes keep are the host's
  GUID projectId{};
  host.Settings()->GetProjectId(&projectId);
  HRESULT hr = component_->Init(host.Root(), ComponentRole::kCubeServer, &projectId);
  if (FAILED(hr)) return hr;
  // Set before the processing interface is asked for: if that query fails, Uninit still has to
  // undo the component's successful Init.
  initialised_ = true;
  const HRESULT found = component_.As(&process_);
  return FAILED(found) ? found : hr;
}

HRESULT ComponentSession::GetCubeAdmin(ICLYRCubeAdmin** admin) const {
  // The out pointer is cleared before the other checks, so the caller finds null after each early
  // failure below.
  if (admin == nullptr) return E_POINTER;
  *admin = nullptr;
  ZrCOM::ComPtr<ICLYRCubeServer> server;
  if (!component_) return E_UNEXPECTED;
  if (const HRESULT hr = component_.As(&server); FAILED(hr)) return hr;
  return server->GetCubeAdmin(admin);
}

HRESULT ComponentSession::GetCubeSource(ILYRCubeSource** source) const {
  if (source == nullptr) return E_POINTER;
  *source = nullptr;
  if (!component_) return E_UNEXPECTED;
  // The query adds a reference that belongs to the caller, who must release it before the module
  // is unloaded.
  return component_->QueryInterface(IID_OF<ILYRCubeSource>(), reinterpret_cast<void**>(source));
}

HRESULT ComponentSession::Uninit() {
  HRESULT hr = S_OK;
  // The processing entry is a second reference to the same component, so it goes first. A
  // component that was created but not initialised is only released. With everything reset,
  // another call does nothing and returns S_OK, which lets the destructor call it after an
  // explicit Uninit.
  process_.Reset();
  if (component_ && initialised_) hr = component_->Uninit();
  initialised_ = false;
  component_.Reset();
  return hr;
}

// --- the job ---

bool ExecuteCubeReports(ICLYRProcess& process, Host& host, const JobSize& size,
                        const std::vector<UserSessionFields>& users, std::vector<CubeReport>& reports,
                        const JobLog& log) {
  bool allPublished = true;
  for (uint32_t i = 0; i < size.cubes; ++i) {
    CubeReport report;
    // Leaves at once: the reports finished so far stay in `reports`, the current one is not added.
    if (FAILED(CoCreateGuid(&report.reportId))) return false;
    report.name = u"Sales " + ZrBase::UTF8ToWideChar(std::to_string(i + 1));
    report.rows = size.rows;
    // The seed and the row count are enough to generate the same rows again, which is how
    // ServeViews gets its expected table without keeping this one.
    report.seed = i + 1;
    ReportDefinitionFields definition;
    definition.info.id = report.reportId;
    definition.info.name = report.name;
    host.AddDefinition(std::move(definition));

    // Reports go round the users: with three users and six cubes the first user owns Sales 1 and
    // Sales 4. `users` must not be empty, or the modulo divides by zero.
    const UserSessionFields& user = users[i % users.size()];
    report.owner = user.ownerName;
    ReportInstanceSpec spec;
    spec.executionType = RI::kExecutionCubeReport;
    spec.stateCode = RI::kStateCubeWanted;
    spec.cubeOptionFlags = 0x1;
    spec.definitionId = report.reportId;
    spec.viewReportId = report.reportId;
    spec.jobId = static_cast<LONG>(100 + i);
    spec.user = user;
    spec.promptAnswers = JobAnswers();
    spec.dataRows = report.rows;
    spec.withStatistics = true;  // an executed report carries the statistics of its query
    spec.seed = report.seed;
    ZrCOM::ComPtr<ReportInstance> job = host.MakeReportInstance(spec);

    // The component answers through the instance itself, so its state and cube id are read back
    // only after the call.
    report.processed = ProcessInstance(process, host, job.Get());
    report.stateAfterProcess = job->StateCode();
    report.cubeId = job->CubeInstanceId();
    if (SUCCEEDED(report.processed) && report.stateAfterProcess == RI::kStateCubeProcessed) {
      // The host has run the job: the instance holds its rows.
      report.bytes = job->Table() ? job->Table()->ByteCount() : 0;
      // The second request sends the same instance again, now marked as executed. It is skipped
      // when the first was refused; `updated` then keeps E_FAIL and the log line shows publish
      // 0x80004005, state 0x0000.
      job->SetState(0, RI::kStateCubeReportExecuted, 0, 0, 0);
      report.updated = ProcessInstance(process, host, job.Get());
      report.stateAfterUpdate = job->StateCode();
    }
    if (!report.Published()) {
      allPublished = false;
      log("  cube report " + Utf8(report.name) + ": request " + Hex(static_cast<uint32_t>(report.processed), 8) +
          ", state " + Hex(static_cast<uint32_t>(report.stateAfterProcess), 4) + "; publish " +
          Hex(static_cast<uint32_t>(report.updated), 8) + ", state " +
          Hex(static_cast<uint32_t>(report.stateAfterUpdate), 4));
    }
    reports.push_back(std::move(report));
    // The size of `reports` serves as the number done, so the caller should pass an empty vector.
    Progress(log, "cube reports executed", reports.size(), size.cubes, size.progressEvery);
  }
  return allPublished;
}

// For reports read back from a record: the views name their report by id only, so the host must
// know the definitions before ServeViews runs.
void RegisterDefinitions(Host& host, const std::vector<CubeReport>& reports) {
  for (const CubeReport& report : reports) {
    ReportDefinitionFields definition;
    definition.info.id = report.reportId;
    definition.info.name = report.name;
    host.AddDefinition(std::move(definition));
  }
}

ViewsServed ServeViews(ICLYRProcess& process, Host& host, const std::vector<UserSessionFields>& users,
                       std::vector<CubeReport>& reports, uint32_t progressEvery, const JobLog& log) {
  ViewsServed views;
  // The call count runs on for the host's whole life, so the loads of this run are the difference
  // between two readings.
  const size_t loadsBefore = host.Calls().CountOf(ICLYRReportInstanceFactory::kName, 8);
  size_t total = 0;
  // Six published reports and three users make 18 views, which is below 20 and so logs no progress
  // unless `progressEvery` is set.
  for (const CubeReport& report : reports) total += report.Published() ? users.size() : 0;
  // The rows each report produced, to compare with what each view is served.
  std::vector<std::shared_ptr<const CubeTable>> expected(reports.size());
  // Users are the outer loop, so each published report is viewed once before any is viewed again.
  // Under a tight memory limit this makes the cubes take turns.
  for (const UserSessionFields& user : users) {
    for (size_t i = 0; i < reports.size(); ++i) {
      CubeReport& report = reports[i];
      if (!report.Published()) continue;
      ReportInstanceSpec spec;
      spec.executionType = RI::kExecutionView;
      spec.stateCode = RI::kStateCubeWanted;
      spec.viewReportId = report.reportId;
      spec.user = user;
      spec.promptAnswers = JobAnswers();
      ZrCOM::ComPtr<ReportInstance> view = host.MakeReportInstance(spec);
      // Only the request is timed; making the instance and generating or comparing rows stay
      // outside.
      const auto start = std::chrono::steady_clock::now();
      const HRESULT hr = ProcessInstance(process, host, view.Get());
      views.spent += std::chrono::steady_clock::now() - start;
      ++views.asked;
      // The null check matters because a view without a link and a report without a cube could
      // both hold a null id and compare equal.
      const bool linked = SUCCEEDED(hr) && view->StateCode() == RI::kStateCubeProcessed &&
                          view->LinkedCubeInstanceId() == report.cubeId && report.cubeId != GUID_NULL;
      const std::shared_ptr<const CubeTable> rows = linked ? LinkedRows(*view.Get()) : nullptr;
      // Generated at the first linked view of a report and kept for the other users, so the cost
      // is paid once per report.
      if (rows && !expected[i]) {
        expected[i] = std::make_shared<const CubeTable>(CubeTable::Generate(report.seed, report.rows));
      }
      if (rows && *rows == *expected[i]) {
        ++views.served;
        ++report.hits;
      } else {
        log("  the view of " + Utf8(report.name) + " for " + Utf8(user.ownerName) + " was not served from its cube: " +
            Hex(static_cast<uint32_t>(hr), 8) + ", state " + Hex(static_cast<uint32_t>(view->StateCode()), 4) +
            (linked ? ", its rows differ from the report's" : ""));
      }
      Progress(log, "views asked", views.asked, total, progressEvery);
    }
  }
  views.loads = host.Calls().CountOf(ICLYRReportInstanceFactory::kName, 8) - loadsBefore;
  return views;
}

// --- swapping ---

SwapMark TakeSwapMark(const Host& host) {
  return {host.Sink()->Notifications().size(),
          ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubesInMemory)};
}

Swapping ReadSwapping(const Host& host, const SwapMark& mark, const std::vector<CubeReport>& reports) {
  Swapping swapping;
  size_t cameIn = 0;
  const std::vector<CubeChangeRecord> told = host.Sink()->Notifications();
  // Starts at the mark, so notifications from before it are not counted.
  for (size_t i = mark.notifications; i < told.size(); ++i) {
    // A cube kept in memory when published came in without being paged in, so it adds to `cameIn`
    // but not to `pageIns`; a page-in adds to both.
    if (told[i].operation == kNotifyKeptInMemory) ++cameIn;
    if (told[i].operation != kNotifyPagedIn) continue;
    ++cameIn;
    ++swapping.pageIns;
    ++swapping.pageInsOf[told[i].cubeId];
  }
  const int64_t inMemory =
      ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubesInMemory) - mark.cubesInMemory;
  swapping.cubesInMemory = inMemory > 0 ? static_cast<size_t>(inMemory) : 0;
  // Six cubes kept at publishing and four page-ins make 10 that came in; with 2 still in memory, 8
  // were paged out, and 4 of the 6 published are on disk. The comparisons keep the unsigned
  // subtractions from wrapping below zero.
  swapping.pageOuts = cameIn > swapping.cubesInMemory ? cameIn - swapping.cubesInMemory : 0;
  size_t published = 0;
  for (const CubeReport& report : reports) published += report.Published() ? 1 : 0;
  swapping.cubesOnDisk = published > swapping.cubesInMemory ? published - swapping.cubesInMemory : 0;
  return swapping;
}

}  // namespace CubeHost
