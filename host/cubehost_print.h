// What cubehost prints: its step lines and the tables of a run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/main_job.h"

namespace CubeHost {

void Say(const std::string& text);
// "0x80041001 KEY" for a code with a message key.
std::string CodeText(HRESULT code);
std::string Utf8Text(std::u16string_view text);

// What the registry file says about the cube-server class after registration.
void PrintRegistration(const std::string& registryFile);
// The error information the component left for this thread, if any.
void PrintErrorInfo();
// The cube table: id, report, owner, size, status and files, page-ins, hits.
void PrintCubes(const std::vector<CubeReport>& reports, const std::filesystem::path& projectFolder,
                const Swapping& swapping, bool restored);
void PrintViews(const ViewsServed& views);
// Page-ins and page-outs, the cubes in memory and on disk, and the module's
// performance counters.
void PrintSwapping(const Swapping& swapping, uint64_t memoryLimitMB, uint64_t cubesKB);
void PrintFiles(const std::filesystem::path& projectFolder);

}  // namespace CubeHost
