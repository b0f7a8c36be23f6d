// The administrators' commands of cubehost, and the one table that names
// them. Each command calls the cube manager's admin interface as the session's
// user and prints what came of it.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "CubeServer/include/cube_info_collection_interfaces.h"
#include "CubeServer/include/cube_info_interfaces.h"
#include "CubeServer/include/general_cube_info_interfaces.h"
#include "CubeServer/include/status_codes.h"
#include "host/cubehost_admin.h"
#include "host/cubehost_admin_requests.h"
#include "host/cubehost_print.h"
#include "host/main_job_catalog.h"
#include "platform/base/computer_name.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"

namespace CubeHost {
namespace {

// The status bits of a cube info that the listing shows.
namespace StatusBit {
constexpr uint32_t kBeingPublished = 0x1;
constexpr uint32_t kActive = 0x2;
constexpr uint32_t kFilesWritten = 0x4;
// This bit and the files-written bit say where a local cube lives; WhereText reads them and
// StatusText leaves them out.
constexpr uint32_t kLoaded = 0x20;
constexpr uint32_t kPersonal = 0x400;
// Set for a cube of another node. WhereText tests it first and then ignores the memory and disk
// bits.
constexpr uint32_t kForeign = 0x800;
constexpr uint32_t kSample = 0x10000;
}  // namespace StatusBit

constexpr LONG kInstance = CubeAdminScope::kInstance;

// What the listing shows of one cube info.
struct CubeLine {
  GUID id{};
  std::string name;
  std::string owner;
  LONG sizeKB = 0;
  uint32_t status = 0;
  LONG hits = 0;
  // The listing's hits column shows this number; the info command shows both hit counts.
  LONG totalHits = 0;
  std::string server;
  std::string file;
};

std::string Text(BSTR text) { return Utf8Text(ZrCOM::BstrView(text)); }

// Reads the fields in a chain in which the first failure stops the later calls and is returned.
// The numbers go straight into the line and the texts only after all calls succeeded, so a caller
// must not use the line after a failure.
HRESULT ReadLine(ICLYRCubeInfo& info, CubeLine& line) {
  // These own the strings the calls hand out until the function returns; the line gets UTF-8
  // copies.
  ZrCOM::Bstr name, owner, server, file;
  LONG status = 0;
  HRESULT hr = info.GetID(&line.id);
  if (SUCCEEDED(hr)) hr = info.get_Name(name.Receive());
  if (SUCCEEDED(hr)) hr = info.get_OwnerName(owner.Receive());
  if (SUCCEEDED(hr)) hr = info.get_Size(&line.sizeKB);
  if (SUCCEEDED(hr)) hr = info.get_Status(&status);
  if (SUCCEEDED(hr)) hr = info.get_HitCount(&line.hits);
  if (SUCCEEDED(hr)) hr = info.get_TotalHitCount(&line.totalHits);
  if (SUCCEEDED(hr)) hr = info.get_ServerName(server.Receive());
  if (SUCCEEDED(hr)) hr = info.get_FileName(file.Receive());
  if (FAILED(hr)) return hr;
  line.name = Text(name.Get());
  line.owner = Text(owner.Get());
  line.status = static_cast<uint32_t>(status);
  line.server = Text(server.Get());
  line.file = Text(file.Get());
  return S_OK;
}

// Starts with active or inactive and appends the other marks: 0x403 gives "active, publishing,
// personal". Bits not tested here add nothing, so 0x26 is just "active".
std::string StatusText(uint32_t status) {
  std::string text = (status & StatusBit::kActive) != 0 ? "active" : "inactive";
  if ((status & StatusBit::kBeingPublished) != 0) text += ", publishing";
  if ((status & StatusBit::kPersonal) != 0) text += ", personal";
  if ((status & StatusBit::kSample) != 0) text += ", sample";
  return text;
}

// With 0x26 the loaded bit 0x20 and the files bit 0x4 are both set, which gives "memory and disk";
// 0x22 gives "memory". A cube with neither is "nowhere yet".
std::string WhereText(const CubeLine& line) {
  if ((line.status & StatusBit::kForeign) != 0) return "node " + (line.server.empty() ? "?" : line.server);
  const bool memory = (line.status & StatusBit::kLoaded) != 0;
  const bool disk = (line.status & StatusBit::kFilesWritten) != 0;
  if (memory && disk) return "memory and disk";
  return memory ? "memory" : (disk ? "disk" : "nowhere yet");
}

std::string IdText(const GUID& id) { return Utf8Text(ZrBase::Guid2String(id)); }

void PrintTable(ICLYRCubeInfos& infos) {
  LONG count = 0;
  infos.Count(&count);
  std::printf("  %-32s  %-10s  %-6s  %8s  %-28s  %6s  %s\n", "cube id", "report", "owner", "size KB", "status",
              "hits", "where it lives");
  // The collection counts from 1, so the last item is at the count itself.
  for (LONG at = 1; at <= count; ++at) {
    ZrCOM::ComPtr<ICLYRCubeInfo> info;
    CubeLine line;
    // A cube that cannot be read gets a line of its own and the listing goes on. It is still part
    // of the total printed at the end.
    if (FAILED(infos.Item(at, info.Receive())) || !info || FAILED(ReadLine(*info.Get(), line))) {
      std::printf("  (cube %d cannot be read)\n", static_cast<int>(at));
      continue;
    }
    std::printf("  %-32s  %-10s  %-6s  %8d  %-28s  %6d  %s\n", IdText(line.id).c_str(), line.name.c_str(),
                line.owner.c_str(), static_cast<int>(line.sizeKB), StatusText(line.status).c_str(),
                static_cast<int>(line.totalHits), WhereText(line).c_str());
  }
  Say(std::to_string(count) + (count == 1 ? " cube" : " cubes"));
}

// Every cube for a privileged user (foreign and sample cubes included); an
// owner's personal cubes otherwise.
AdminResult List(AdminSession& session, const GUID&) {
  ZrCOM::ComPtr<ICLYRCubeInfos> infos;
  const HRESULT hr =
      session.user.privileged
          ? session.admin.GetAllCubeInfos(CubeListingOption::kWithForeignCubes | CubeListingOption::kWithSampleCubes,
                                          1, -1, infos.Receive())
          : session.admin.GetCubeInfosByOwner(session.user.id, infos.Receive());
  // Success without a collection is refused as well; E_UNEXPECTED stands in because the call's own
  // code would not look like a failure.
  if (FAILED(hr) || !infos) return Refused("the listing", FAILED(hr) ? hr : E_UNEXPECTED);
  Say(session.user.privileged ? "the cubes of the project:" : "the personal cubes of " + session.user.name + ":");
  PrintTable(*infos.Get());
  return AdminResult::kDone;
}

AdminResult Info(AdminSession& session, const GUID& cubeId) {
  ZrCOM::ComPtr<ICLYRCubeInfo> info;
  const HRESULT hr = session.admin.GetCubeInfo(cubeId, 0, info.Receive());
  CubeLine line;
  if (FAILED(hr) || !info) return Refused("the cube info", FAILED(hr) ? hr : E_UNEXPECTED);
  if (const HRESULT read = ReadLine(*info.Get(), line); FAILED(read)) return Refused("reading the cube info", read);
  GUID definitionId{};
  info->GetDefinitionID(&definitionId);
  char status[16];
  // The raw bits are printed beside the words, so bits that StatusText has no word for can still
  // be seen.
  std::snprintf(status, sizeof status, "0x%08X", line.status);
  Say("cube " + IdText(line.id));
  std::printf("  report        %s (definition %s)\n", line.name.c_str(), IdText(definitionId).c_str());
  std::printf("  owner         %s\n", line.owner.c_str());
  std::printf("  size          %d KB\n", static_cast<int>(line.sizeKB));
  std::printf("  status        %s: %s\n", status, StatusText(line.status).c_str());
  std::printf("  hits          %d (%d in all)\n", static_cast<int>(line.hits), static_cast<int>(line.totalHits));
  std::printf("  lives in      %s\n", WhereText(line).c_str());
  std::printf("  cube file     %s\n", line.file.c_str());
  return AdminResult::kDone;
}

// The single-cube operations, each on one instance as the session's user.
enum class CubeAction { kActivate, kDeactivate, kPageIn, kPageOut, kDelete };

// One place maps an action to its admin call. The user's id and privilege are passed along rather
// than judged here, so a refusal for lack of rights comes back as the call's result.
HRESULT RunAction(CubeAction action, ICLYRCubeAdmin& admin, const GUID& id, const AdminUser& user) {
  switch (action) {
    case CubeAction::kActivate: return admin.ActivateCube2(id, kInstance, user.id, user.privileged, GUID_NULL);
    case CubeAction::kDeactivate: return admin.DeactivateCube2(id, kInstance, user.id, user.privileged, GUID_NULL);
    case CubeAction::kPageIn: return admin.PageInCube2(id, kInstance, user.id, user.privileged, GUID_NULL);
    case CubeAction::kPageOut: return admin.PageOutCube2(id, kInstance, user.id, user.privileged, GUID_NULL);
    case CubeAction::kDelete: return admin.DeleteCube2(id, kInstance, false, user.id, user.privileged, GUID_NULL);
  }
  // Reached only for a value outside the enumeration; the switch covers all five actions.
  return E_INVALIDARG;
}

// The command's name and what is said when it is done.
constexpr const char* kActionTexts[][2] = {
    {"activate", "activated"}, {"deactivate", "deactivated"}, {"page-in", "paged in"},
    {"page-out", "paged out"}, {"delete", "deleted"},
};

// The command table holds plain function pointers, which cannot carry an action. Making the action
// a template argument gives a separate function for each entry.
template <CubeAction kAction>
AdminResult Act(AdminSession& session, const GUID& cubeId) {
  // The texts are indexed by the action's number, so they must stay in the order of the
  // enumeration: kPageOut is 3 and finds "page-out" and "paged out".
  const auto& [what, done] = kActionTexts[static_cast<int>(kAction)];
  const HRESULT hr = RunAction(kAction, session.admin, cubeId, session.user);
  if (FAILED(hr)) return Refused(std::string(what) + " of " + IdText(cubeId) + " as " + session.user.name, hr);
  // A success code other than S_OK, such as S_FALSE (0x00000001), is said to be nothing to do. The
  // command still counts as done, so the commands after it run.
  Say(IdText(cubeId) + ": " + done + (hr == S_OK ? "" : " (nothing to do: " + CodeText(hr) + ")"));
  return AdminResult::kDone;
}

// The general cube info, and the user's own usage.
AdminResult Limits(AdminSession& session, const GUID&) {
  ZrCOM::ComPtr<ICLYRGeneralCubeInfo> general;
  const HRESULT hr = session.admin.GetGeneralCubeInfo(general.Receive());
  if (FAILED(hr) || !general) return Refused("the general cube info", FAILED(hr) ? hr : E_UNEXPECTED);
  // All start at 0, and the getters' results are not looked at: a value that a getter leaves alone
  // is printed as 0.
  LONG maxCount = 0, maxMemory = 0, count = 0, usage = 0, exponent = 0;
  ZrCOM::Bstr folder;
  general->get_MaxCubeCount(&maxCount);
  general->get_MaxCubeMemory(&maxMemory);
  general->get_CubeCount(&count);
  general->get_CubeMemoryUsage(&usage);
  general->get_BucketExponent(&exponent);
  general->get_CubeDirectory(folder.Receive());
  Say("the project's limits:");
  // A negative memory limit is shown as no limit. The text made for the other case is a temporary
  // that lives until the whole printf call ends, so its pointer stays valid for the call.
  std::printf("  cubes            %d of at most %d\n", static_cast<int>(count), static_cast<int>(maxCount));
  std::printf("  cube memory      %d MB of at most %s\n", static_cast<int>(usage),
              maxMemory < 0 ? "(no limit)" : (std::to_string(maxMemory) + " MB").c_str());
  // The mask keeps the shift within 0 to 31, as a larger one is undefined for a 32-bit number. An
  // exponent of 10 gives 1024 buckets.
  std::printf("  table buckets    %u (exponent %d)\n", 1u << (static_cast<uint32_t>(exponent) & 31u),
              static_cast<int>(exponent));
  std::printf("  cube folder      %s\n", Text(folder.Get()).c_str());
  LONG usedKB = 0;
  // The usage line is an extra: when this call fails the line is left out and the command is still
  // done.
  if (SUCCEEDED(session.admin.GetCubeQuotaKB(session.user.id, nullptr, &usedKB))) {
    std::printf("  %s's personal cubes use %d KB\n", session.user.name.c_str(), static_cast<int>(usedKB));
  }
  return AdminResult::kDone;
}

// A folder of the command line in the module's notation: absolute, with
// backslashes, on drive C: (which maps to the root).
std::u16string ModuleFolder(const std::string& folder) {
  // A relative folder is resolved against the working folder and cleaned of dots without touching
  // the disk: "out/../x" run in /work becomes /work/x and then C:\work\x.
  std::u16string text = u"C:" + ZrBase::UTF8ToWideChar(std::filesystem::absolute(folder).lexically_normal().string());
  for (char16_t& unit : text) {
    if (unit == u'/') unit = u'\\';
  }
  return text;
}

// The report definition of a cube.
HRESULT ReportOf(ICLYRCubeAdmin& admin, const GUID& cubeId, GUID& definitionId) {
  // Finds the report through the cube's info, which is released on return. A call that succeeds
  // but gives no info becomes E_UNEXPECTED, so success means that the definition id was asked for.
  ZrCOM::ComPtr<ICLYRCubeInfo> info;
  const HRESULT hr = admin.GetCubeInfo(cubeId, 0, info.Receive());
  if (FAILED(hr) || !info) return FAILED(hr) ? hr : E_UNEXPECTED;
  return info->GetDefinitionID(&definitionId);
}

// Every cube of the given cube's report, into the exchange folder DIR (one
// folder per report definition beneath it).
AdminResult Export(AdminSession& session, const GUID& cubeId) {
  GUID definitionId{};
  // The user names one cube, but the export works on a report, so the cube is needed just to find
  // its definition.
  if (const HRESULT hr = ReportOf(session.admin, cubeId, definitionId); FAILED(hr)) {
    return Refused("the cube info", hr);
  }
  std::error_code ignored;
  // The overload with an error code does not throw. Its result is dropped, and the command goes on
  // to the export call, whose own code decides.
  std::filesystem::create_directories(session.folder, ignored);
  // The module gets the folder in its own notation; messages keep the spelling the user typed.
  const std::u16string folder = ModuleFolder(session.folder);
  LONG count = 0;
  if (const HRESULT exported = session.admin.ExportCube(&definitionId, folder.c_str(), nullptr, 0, false, &count);
      FAILED(exported)) {
    return Refused("the export of report " + IdText(definitionId), exported);
  }
  Say(std::to_string(count) + (count == 1 ? " cube" : " cubes") + " of report " + IdText(definitionId) +
      " exported to " + session.folder);
  return AdminResult::kDone;
}

// Every report folder of the exchange folder DIR, each into the same report.
AdminResult Import(AdminSession& session, const GUID&) {
  std::error_code error;
  std::vector<GUID> definitions;
  // If the folder cannot be opened, the iterator starts at its end and the loop body never runs.
  // The error is then reported below, before anything is imported.
  for (const auto& entry : std::filesystem::directory_iterator(session.folder, error)) {
    GUID id{};
    // Only folders whose names read as report ids are taken; loose files and other folders are
    // passed over without a word.
    if (entry.is_directory() && ZrBase::String2Guid(entry.path().filename().string(), id)) definitions.push_back(id);
  }
  if (error) return Refused("reading " + session.folder + " (" + error.message() + ")", E_INVALIDARG);
  const std::u16string folder = ModuleFolder(session.folder);
  LONG total = 0;
  // Without any report folder the loop does nothing and the command ends as done with 0 cubes
  // imported.
  for (const GUID& definitionId : definitions) {
    LONG count = 0;
    // The same id is given as source and as target, which brings the cubes back into the report
    // they came from.
    if (const HRESULT hr = session.admin.ImportCubes(&definitionId, &definitionId, folder.c_str(), nullptr, &GUID_NULL,
                                                     &count, false);
        FAILED(hr)) {
      // A failing report ends the command at once. Nothing here takes back the reports imported
      // before it, and their count is not printed.
      return Refused("the import of report " + IdText(definitionId), hr);
    }
    total += count;
  }
  Say(std::to_string(total) + (total == 1 ? " cube" : " cubes") + " imported from " + session.folder);
  return AdminResult::kDone;
}

// Every cube of the given cube's report, wherever it lives: this node's
// and, in a cluster, those the other nodes announced (their owners delete
// them when the deletion is announced). The whole-report deletion checks no
// owner, so only a privileged user may ask for it.
AdminResult DeleteReport(AdminSession& session, const GUID& cubeId) {
  // Checked before the cube is looked up, so an unprivileged user gets this refusal even for an id
  // that does not exist.
  if (!session.user.privileged) {
    return Refused("the deletion of a whole report as " + session.user.name, AUTHEN_E_USER_NO_PRIV);
  }
  GUID definitionId{};
  if (const HRESULT hr = ReportOf(session.admin, cubeId, definitionId); FAILED(hr)) {
    return Refused("the cube info", hr);
  }
  // The same call as the delete command makes, but given the definition id together with the
  // definition scope. The two belong together: with the instance scope the id would be taken for a
  // single cube's.
  const HRESULT hr = session.admin.DeleteCube2(definitionId, CubeAdminScope::kDefinition, false, session.user.id,
                                               session.user.privileged, GUID_NULL);
  if (FAILED(hr)) return Refused("the deletion of report " + IdText(definitionId), hr);
  Say("deleted every cube of report " + IdText(definitionId) +
      (session.cluster != nullptr ? ", on every node of the cluster" : ""));
  return AdminResult::kDone;
}

// Every user's view of each report of a record FILE (this node's
// cubehost-reports.txt or another node's), served once; a view not served
// is said with its code.
AdminResult ViewsFile(AdminSession& session, const std::string& file) {
  // These come from the named file and hide nothing of the session's own list, which stays as it
  // is.
  std::vector<CubeReport> reports;
  std::string error;
  if (!ReadCatalog(file, reports, error)) {
    Say("admin: " + error);
    // Returned directly because there is no result code to report, only the reader's text.
    return AdminResult::kRefused;
  }
  if (session.process == nullptr) return Refused("serving views", E_UNEXPECTED);
  // As at start-up, the definitions must be known to the host before the component is asked to
  // work on their reports.
  RegisterDefinitions(session.host, reports);
  // The command is done once the views were tried; views that were not served show in the output
  // and do not make it refused.
  PrintViews(ServeViews(*session.process, session.host, MainJobUsers(), reports, 0, Say));
  return AdminResult::kDone;
}

// The nodes of the cluster as this node's cluster service knows them, each
// with the answer the manager gets when it asks whether the node is down.
AdminResult Nodes(AdminSession& session, const GUID&) {
  if (session.cluster == nullptr) {
    Say("this node is not in a cluster");
    // Not being in a cluster is an answer, not a refusal, so later commands of the same line still
    // run.
    return AdminResult::kDone;
  }
  std::set<std::u16string> nodes = session.cluster->Members();
  // The list is the union of members and live nodes: a member that has gone and a live node that
  // is no member are both shown, and a node in both sets appears once.
  nodes.merge(session.cluster->LiveNodes());
  // Copied once before the loop, so all lines of the listing describe the same moment of progress.
  const std::map<std::u16string, RedisClusterService::PeerProgress> progress = session.cluster->Progress();
  const auto markText = [](const RedisClusterService::BatchMark& mark) {
    return "batch " + std::to_string(mark.sequence) + " of incarnation " + std::to_string(mark.incarnation);
  };
  const std::u16string self = ZrBase::GetComputerName();
  const std::set<std::u16string> joined = session.cluster->Joined();
  Say("the nodes of the cluster:");
  for (const std::u16string& node : nodes) {
    ZrCOM::Bstr name(node);
    VARIANT_BOOL down = 0;
    const HRESULT hr = session.cluster->IsNodeDown(name.Get(), &down);
    const auto peer = progress.find(node);
    // This node shows what it last sent, another node what was applied from it here. A typical
    // text is "joined here; applied here up to batch 12 of incarnation 3, its stream read to its
    // end"; a node without a progress entry has had nothing applied.
    const std::string batches =
        node == self ? "this node; sent up to " + markText(session.cluster->LastBroadcast())
        : std::string(joined.count(node) != 0 ? "joined here; " : "not joined here; ") +
              (peer == progress.end()
                   ? "nothing of it applied here yet"
                   : "applied here up to " + markText(peer->second.applied) +
                         (peer->second.caughtUp ? ", its stream read to its end" : ", reading its stream"));
    std::printf("  %-24s %-4s  %s\n", Utf8Text(node).c_str(),
                FAILED(hr) ? ("unknown: " + CodeText(hr)).c_str() : down != 0 ? "down" : "up", batches.c_str());
  }
  return AdminResult::kDone;
}

// The header dump of every loaded cube into the cube folder's "CubeHeader".
AdminResult Dump(AdminSession& session, const GUID&) {
  // The call below carries no user, so the privilege has to be checked here.
  if (!session.user.privileged) return Refused("the header dump as " + session.user.name, AUTHEN_E_USER_NO_PRIV);
  LONG dumped = 0;
  LONG failed = 0;
  const HRESULT hr = session.admin.DumpCubeHeaders(0, nullptr, &dumped, &failed);
  if (FAILED(hr)) return Refused("the header dump", hr);
  // Cubes that could not be dumped are only counted in the message; the command is refused only
  // when the call as a whole fails.
  Say("dumped the headers of " + std::to_string(dumped) + (dumped == 1 ? " cube" : " cubes") + ", " +
      std::to_string(failed) + " not dumped (a cube must be active, filed and in memory)");
  return AdminResult::kDone;
}

// Every loaded cube not yet multi-source is loaded again, which converts it.
AdminResult Upgrade(AdminSession& session, const GUID&) {
  // This call takes no user either, so an unprivileged one is turned away before it is made.
  if (!session.user.privileged) return Refused("the upgrade as " + session.user.name, AUTHEN_E_USER_NO_PRIV);
  const HRESULT hr = session.admin.UpgradeCubesToMultiSource();
  if (FAILED(hr)) return Refused("the upgrade", hr);
  Say("upgraded the loaded cubes to the multi-source form");
  return AdminResult::kDone;
}

}  // namespace

const std::vector<AdminCommand>& AdminCommands() {
  // Built on the first call and never changed, so pointers to its entries stay good until the
  // process ends. The usage text lists the commands in this order. An entry has either a run
  // function or, after a null, one that takes a file; RunPlanned calls whichever is set.
  static const std::vector<AdminCommand> commands = {
      {"list", false, "the cubes: id, report, owner, size, status, hits, where each lives", List},
      {"info", true, "one cube's info", Info},
      {"activate", true, "lets readers use the cube", Act<CubeAction::kActivate>},
      {"deactivate", true, "keeps readers from the cube", Act<CubeAction::kDeactivate>},
      {"page-in", true, "loads the cube into memory", Act<CubeAction::kPageIn>},
      {"page-out", true, "unloads the cube from memory (its files stay)", Act<CubeAction::kPageOut>},
      {"delete", true, "deletes the cube and its files", Act<CubeAction::kDelete>},
      {"delete-report", true, "deletes every cube of the cube's report, on every node of a cluster (privileged users only)",
       DeleteReport},
      {"limits", false, "the project's cube limits and usage", Limits},
      {"search", false, "the cube infos a search request selects (a page, in its order)", nullptr, SearchFile},
      {"bulk", false, "runs a bulk request's commands (privileged users only)", nullptr, BulkFile},
      {"export", true, "exports the cubes of the cube's report into the exchange folder DIR", Export, nullptr, true},
      {"import", false, "imports the cubes of the exchange folder DIR into their reports", Import, nullptr, true},
      {"dump", false, "dumps the headers of the loaded cubes into the cube folder's CubeHeader", Dump},
      {"upgrade", false, "loads the loaded cubes again in the multi-source form", Upgrade},
      {"views", false, "serves every user's view of the reports of a record FILE (cubehost-reports.txt) once", nullptr,
       ViewsFile, false, "FILE"},
      {"nodes", false, "the nodes of the cluster and whether each is down, as this node's cluster service answers",
       Nodes},
  };
  return commands;
}

}  // namespace CubeHost
