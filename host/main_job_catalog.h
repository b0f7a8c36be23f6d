// The host's own record of the cube reports a run executed, kept in the
// working folder so that a later run over the same folder knows the reports
// (their definitions are the host's, not the module's) and the cubes they
// were published as. The header line, then one report a line:
//   # cubehost reports 1
//   report <report id> <cube id> <seed> <rows> <bytes> <hits> <owner> <name>
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/main_job.h"

namespace CubeHost {

inline constexpr const char* kCatalogFileName = "cubehost-reports.txt";
inline constexpr const char* kCatalogHeader = "# cubehost reports 1";

// The record's text, and the reports of a record's text (`source` names it in
// the error); ParseCatalog leaves `reports` unchanged when it returns false.
std::string FormatCatalog(const std::vector<CubeReport>& reports);
bool ParseCatalog(std::string_view text, const std::string& source, std::vector<CubeReport>& reports,
                  std::string& error);

// Written whole or not at all, never through a link. False (with `error`)
// when the file cannot be written; the old file then stays.
bool WriteCatalog(const std::string& file, const std::vector<CubeReport>& reports, std::string& error);
// False (with `error` naming the line, `reports` unchanged) for a missing
// file or a line that is not a report. The reports read count as published;
// their hits so far become their earlier hits.
bool ReadCatalog(const std::string& file, std::vector<CubeReport>& reports, std::string& error);

}  // namespace CubeHost
