// The main job of a host, shared by cubehost and the integration tests: cube
// reports are executed and published through the component's processing
// entry (0x1004 -> 0x1000, the host runs the job, 0x1005 -> 0x2000), then
// every user's view of every report is asked for and counted as served when
// the component linked it to the report's cube and the cube's rows are the
// rows the report produced. What the component told the host's notification
// sink shows which cubes were paged in and out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CubeServer/include/component_interfaces.h"
#include "host/host.h"
#include "host/loaded_module.h"

struct ICLYRCubeAdmin;
struct ILYRCubeSource;

namespace CubeHost {

// Where the job's steps tell what happened (progress lines, refusals).
using JobLog = std::function<void(const std::string&)>;

// The users who run the cube reports in turn and each view every cube.
std::vector<UserSessionFields> MainJobUsers();
// The host's options for the main job's project with the settings file.
HostOptions MainJobHostOptions(const std::string& settingsFile);
// The project's settings: cubes under `cubeFolder`, and the cubes' memory
// limit when `memoryLimitMB` is not 0. Written whole or not at all (never
// through a link); false, with the cause in `error` when given, when the file
// cannot be written.
bool WriteMainJobSettings(const std::string& settingsFile, const std::filesystem::path& cubeFolder,
                          uint64_t memoryLimitMB, std::string* error = nullptr);
// The folder in which the cube manager keeps the project's cube and index files.
std::filesystem::path ProjectFolder(const Host& host);

// One cube report and what became of it.
struct CubeReport {
  GUID reportId{};
  std::u16string name;
  std::u16string owner;
  uint64_t rows = 0;
  uint64_t seed = 0;
  GUID cubeId{};
  uint64_t bytes = 0;
  HRESULT processed = E_FAIL;  // 0x1004
  LONG stateAfterProcess = 0;
  HRESULT updated = E_FAIL;  // 0x1005
  LONG stateAfterUpdate = 0;
  // Views served from the cube by earlier runs, and by this run.
  uint32_t earlierHits = 0;
  uint32_t hits = 0;

  bool Published() const;
};

// The cube-server component, created through the module's class factory.
class ComponentSession {
 public:
  ComponentSession() = default;
  ~ComponentSession();
  ComponentSession(const ComponentSession&) = delete;
  ComponentSession& operator=(const ComponentSession&) = delete;

  HRESULT Create(const LoadedModule& module);
  LONG Role() const;
  // Initialises it for the host's project with role 47, then takes its
  // processing entry.
  HRESULT Init(Host& host);
  ICLYRProcess* Process() const { return process_.Get(); }
  // The cube manager's native admin interface, through the component's
  // cube-server interface.
  HRESULT GetCubeAdmin(ICLYRCubeAdmin** admin) const;
  // Its cube source, which the network server serves requests from.
  HRESULT GetCubeSource(ILYRCubeSource** source) const;
  // Uninitialises and releases the component.
  HRESULT Uninit();

 private:
  ZrCOM::ComPtr<ICLYRComponent> component_;
  ZrCOM::ComPtr<ICLYRProcess> process_;
  bool initialised_ = false;
};

// The most rows a cube report of the main job has.
inline constexpr uint64_t kMaxReportRows = 100000000;

struct JobSize {
  uint32_t cubes = 6;
  uint64_t rows = 20000;
  // A progress line every this many cubes or views; 0: every tenth of a
  // long run (20 or more), none for a short one.
  uint32_t progressEvery = 0;
};

// The host's job for each cube report: the component answers its request
// (0x1004), the host runs it, and hands it back executed (0x1005). False when
// a report was not published; `reports` holds every report either way.
bool ExecuteCubeReports(ICLYRProcess& process, Host& host, const JobSize& size,
                        const std::vector<UserSessionFields>& users, std::vector<CubeReport>& reports,
                        const JobLog& log);
// Registers the definitions of reports executed by an earlier run.
void RegisterDefinitions(Host& host, const std::vector<CubeReport>& reports);

struct ViewsServed {
  size_t asked = 0;
  size_t served = 0;
  std::chrono::nanoseconds spent{0};
  // Report instances the component asked the host for to load cubes from their files.
  size_t loads = 0;
};

// Every user asks for a view of every published report; each view served
// counts a hit on its report.
ViewsServed ServeViews(ICLYRProcess& process, Host& host, const std::vector<UserSessionFields>& users,
                       std::vector<CubeReport>& reports, uint32_t progressEvery, const JobLog& log);

// Paging since a mark. The notification sink is told of each cube published
// into memory and of each page-in; a cube that a swap unloads to make room
// is not told to anyone, so the cubes in memory come from the module's
// counter, and the page-outs are the cubes that came into memory less those
// still there.
struct SwapMark {
  size_t notifications = 0;
  int64_t cubesInMemory = 0;
};
// Take it while none of the project's cubes is in memory (before or right
// after the component's Init, when nothing is loaded at start).
SwapMark TakeSwapMark(const Host& host);

struct Swapping {
  size_t pageIns = 0;
  size_t pageOuts = 0;
  size_t cubesInMemory = 0;
  size_t cubesOnDisk = 0;
  // Page-ins of each cube.
  std::map<GUID, size_t> pageInsOf;
};
Swapping ReadSwapping(const Host& host, const SwapMark& mark, const std::vector<CubeReport>& reports);

}  // namespace CubeHost
