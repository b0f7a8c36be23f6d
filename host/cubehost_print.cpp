/*
 * Turns the results a run has gathered into console text: step lines go through Say with its
 * prefix, while the rows of the cube table go straight to printf so that their columns line up.
 * The functions keep no state of their own, but several read the world at the moment they are
 * called: the registry file, the thread's error object, the project folder or the module's
 * counters. Their place in the run therefore matters, and RunCubehost prints the counters before
 * the component shuts down and the cube and file tables after it.
 */
#include "host/cubehost_print.h"

#include <cctype>
#include <cstdio>

#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/status_codes.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "platform/com/error_info.h"
#include "platform/perfmon/performance_monitor.h"
#include "platform/registry/registry.h"

namespace CubeHost {
namespace {

std::string GuidText(const GUID& id) { return Utf8Text(ZrBase::Guid2String(id)); }

// The cube file's name part: the id's 32 hexadecimal digits.
std::string CubeFileStem(const GUID& id) {
  // Keeping the hexadecimal digits alone drops whatever separators the id's text has:
  // "5d6c4b3a-2918" becomes "5D6C4B3A2918". The upper case matters where file names are
  // case-sensitive, as PrintCubes looks the files up by this stem.
  std::string stem;
  for (char c : GuidText(id)) {
    // The cast to unsigned char is needed because std::isxdigit is undefined for a negative char.
    if (std::isxdigit(static_cast<unsigned char>(c))) stem += static_cast<char>(std::toupper(c));
  }
  return stem;
}

std::string StateText(LONG state) {
  char hex[16];
  // Four digits are a minimum, not a limit: 0x20 prints as 0x0020, and a state using the high bits
  // takes up to eight digits, which still fit the buffer.
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<uint32_t>(state));
  return hex;
}

}  // namespace

void Say(const std::string& text) { std::printf("cubehost: %s\n", text.c_str()); }

std::string Utf8Text(std::u16string_view text) { return ZrBase::WideCharToUTF8Lossy(text); }

std::string CodeText(HRESULT code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(code));
  std::string text = hex;
  // S_OK is settled before the key lookup; other success codes, such as S_FALSE, go through it
  // like failures. A code whose key is the passed-on one prints as the bare number.
  if (code == S_OK) return text + " (S_OK)";
  const std::string_view key = MessageKeyOf(code);
  if (key != kPassedOnMessageKey) text.append(" ").append(key);
  return text;
}

void PrintRegistration(const std::string& registryFile) {
  auto store = ZrRegistry::Store::CreateOnFile(registryFile);
  const std::u16string classKey = u"CLSID\\" + ZrBase::Guid2RegistryString(CLSID_LYRCubeServer);
  std::u16string progId;
  std::u16string server;
  auto progIdKey = store->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, classKey + u"\\ProgID", false);
  auto serverKey = store->OpenKey(ZrRegistry::ROOT_CLASSES_ROOT, classKey + u"\\InprocServer32", false);
  // A key that cannot be opened leaves its text empty, and the line is printed all the same.
  if (progIdKey) progIdKey->GetString(u"", progId);
  if (serverKey) serverKey->GetString(u"", server);
  Say("registered " + Utf8Text(progId) + " -> " + Utf8Text(server) + " in " + registryFile);
}

void PrintErrorInfo() {
  ZrCOM::ComPtr<IErrorInfo> info;
  // GetErrorInfo answers S_FALSE, a success code, when the thread has no error object, hence the
  // comparison with S_OK. By COM's contract the call also takes the object away from the thread,
  // so a second call in a row finds nothing.
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return;
  ZrCOM::Bstr source;
  ZrCOM::Bstr description;
  info->GetSource(source.Receive());
  info->GetDescription(description.Receive());
  // Without the module's message catalogue every text is the placeholder.
  if (description.View() == u"-?- ") return;
  Say("  error information from " + Utf8Text(source.View()) + ": " + Utf8Text(description.View()));
}

void PrintCubes(const std::vector<CubeReport>& reports, const std::filesystem::path& projectFolder,
                const Swapping& swapping, bool restored) {
  Say("the cubes:");
  // The widths here must match those of the row format below; change them together.
  std::printf("  %-32s  %-10s  %-6s  %8s  %-28s  %8s  %s\n", "cube id", "report", "owner", "size KB", "status",
              "page-ins", restored ? "hits (earlier runs + this run)" : "hits");
  for (const CubeReport& report : reports) {
    std::string status;
    if (report.Published()) {
      status = restored ? "restored" : "published (" + StateText(report.stateAfterUpdate) + ")";
    } else {
      // The update comes after the processing, so its code is the telling one only if the
      // processing succeeded; otherwise the processing's own failure is shown.
      status = "not published (" + CodeText(SUCCEEDED(report.processed) ? report.updated : report.processed) + ")";
    }
    // With an error code passed in, a path that cannot be examined counts as absent instead of
    // throwing. A cube has its files only when both the .cube and the _info.cube exist; one alone
    // reads "files incomplete".
    std::error_code error;
    const std::string stem = CubeFileStem(report.cubeId);
    const bool known = report.cubeId != GUID_NULL;
    const bool cubeFile = known && std::filesystem::exists(projectFolder / (stem + ".cube"), error);
    const bool infoFile = known && std::filesystem::exists(projectFolder / (stem + "_info.cube"), error);
    status += cubeFile && infoFile ? ", files" : (cubeFile || infoFile ? ", files incomplete" : ", no files");
    const auto paged = swapping.pageInsOf.find(report.cubeId);
    // A cube with no entry in the map was not paged in, so it shows 0.
    const size_t pageIns = paged == swapping.pageInsOf.end() ? 0 : paged->second;
    const std::string hits = restored ? std::to_string(report.earlierHits) + " + " + std::to_string(report.hits)
                                      : std::to_string(report.hits);
    // The temporary strings behind the c_str() pointers live until the whole printf call ends, so
    // they must stay inside this expression. Sizes round down: 1,023 bytes show as 0 KB.
    std::printf("  %-32s  %-10s  %-6s  %8llu  %-28s  %8zu  %s\n", known ? GuidText(report.cubeId).c_str() : "(none)",
                Utf8Text(report.name).c_str(), Utf8Text(report.owner).c_str(),
                static_cast<unsigned long long>(report.bytes >> 10), status.c_str(), pageIns, hits.c_str());
  }
}

void PrintViews(const ViewsServed& views) {
  // The time is counted in nanoseconds. With 2,000 views asked in 50,000,000 ns this is 50,000 us,
  // which gives 25.0 us per view and 40,000 views per second. Both figures divide by the views
  // asked, refused ones included, and a zero divisor yields 0.
  const double micros = static_cast<double>(views.spent.count()) / 1000.0;
  char speed[160];
  std::snprintf(speed, sizeof speed, "%.1f us per view on average, %.0f views per second",
                views.asked ? micros / static_cast<double>(views.asked) : 0.0,
                micros > 0 ? static_cast<double>(views.asked) * 1e6 / micros : 0.0);
  Say("served " + std::to_string(views.served) + " of " + std::to_string(views.asked) +
      " views from cubes, each with the rows of its cube report; " + speed);
  Say("while serving, the component asked the host for " + std::to_string(views.loads) +
      " report instances to load cubes from their files");
}

void PrintSwapping(const Swapping& swapping, uint64_t memoryLimitMB, uint64_t cubesKB) {
  const std::string limit =
      memoryLimitMB != 0 ? "a memory limit of " + std::to_string(memoryLimitMB) + " MB" : "no memory limit set";
  Say("swapping (" + limit + ", " + std::to_string(cubesKB) + " KB of cubes): " + std::to_string(swapping.pageIns) +
      " page-ins, " + std::to_string(swapping.pageOuts) + " page-outs; after the views " +
      std::to_string(swapping.cubesInMemory) + " cubes were in memory and " + std::to_string(swapping.cubesOnDisk) +
      " on disk only");
  // These values are read now, whereas `swapping` was measured by the caller earlier, so the two
  // lines need not agree exactly.
  const ZrPerfMon::PerformanceMonitor& counters = ZrPerfMon::GetPerformanceMonitor();
  Say("the module's counters: " + std::to_string(counters.GetValue(ZrPerfMon::kCubesInMemory)) +
      " cubes in memory, " + std::to_string(counters.GetValue(ZrPerfMon::kCubeCount)) + " cubes, " +
      std::to_string(counters.GetValue(ZrPerfMon::kMemoryUsage)) + " KB of cube memory used, " +
      std::to_string(counters.GetValue(ZrPerfMon::kSwapsUnloading)) + " swaps that unloaded cubes");
}

void PrintFiles(const std::filesystem::path& projectFolder) {
  std::error_code error;
  uint64_t bytes = 0;
  size_t files = 0;
  size_t indexFiles = 0;
  // A folder that cannot be opened gives the end iterator at once, and the line then reports 0
  // files. Sub-folders are neither entered nor counted.
  for (auto entry = std::filesystem::directory_iterator(projectFolder, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (!entry->is_regular_file()) continue;
    ++files;
    if (entry->path().extension() == ".idx") ++indexFiles;
    bytes += entry->file_size(error);
  }
  // The sum is rounded once, after the loop: three files of 500 bytes make 1,500 bytes and show as
  // 1 KB. Index files are part of the total count and size too.
  Say("the files: " + std::to_string(files) + " files (" + std::to_string(indexFiles) + " index files), " +
      std::to_string(bytes >> 10) + " KB in " + projectFolder.string());
}

}  // namespace CubeHost
