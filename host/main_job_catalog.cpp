/*
 * Turns the published cube reports into lines of text and back, so that a later run can ask for
 * views of them. Writing formats the whole text and hands it to ReplaceHostFile; reading loads the
 * whole file, checks the header and parses line by line. One bad line rejects the whole record,
 * and the caller's vector is replaced only at the very end.
 */
#include "host/main_job_catalog.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host_file_write.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"

namespace CubeHost {
namespace {

constexpr const char* kHeader = kCatalogHeader;

bool ParseGuid(const std::string& text, GUID& id) {
  try {
    // Text that cannot be converted may throw instead of returning false; both count as a bad id.
    return ZrBase::String2Guid(ZrBase::UTF8ToWideChar(text), id);
  } catch (...) {
    return false;
  }
}

// Digits only, at most 19 of them (no sign, no wrap-around).
bool ParseCount(const std::string& text, uint64_t& value) {
  // The largest 19-digit number, 9999999999999999999, is below the 64-bit limit of
  // 18446744073709551615, so the sum cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  uint64_t parsed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<uint64_t>(c - '0');
  }
  value = parsed;
  return true;
}

bool ParseLine(const std::string& line, CubeReport& report) {
  std::istringstream in(line);
  std::string word, reportId, cubeId, seed, rows, bytes, hits, owner;
  if (!(in >> word >> reportId >> cubeId >> seed >> rows >> bytes >> hits >> owner) || word != "report") return false;
  std::string name;
  // The name comes last because it may contain spaces: after the owner's single word, the rest of
  // the line is the name, such as Sales 1.
  std::getline(in >> std::ws, name);
  uint64_t hitCount = 0;
  if (name.empty() || !ParseGuid(reportId, report.reportId) || !ParseGuid(cubeId, report.cubeId) ||
      !ParseCount(seed, report.seed) || !ParseCount(rows, report.rows) || !ParseCount(bytes, report.bytes) ||
      !ParseCount(hits, hitCount) || hitCount > UINT32_MAX || report.rows == 0 || report.rows > kMaxReportRows) {
    return false;
  }
  // The count was checked against UINT32_MAX above, so the cast loses nothing.
  report.earlierHits = static_cast<uint32_t>(hitCount);
  try {
    report.owner = ZrBase::UTF8ToWideChar(owner);
    report.name = ZrBase::UTF8ToWideChar(name);
  } catch (...) {
    return false;
  }
  // New hits start at zero and FormatCatalog writes the sum: 12 read and 5 added are stored as 17,
  // which the next run reads as earlier hits.
  report.hits = 0;
  // What the earlier run saw: executed and published.
  report.processed = S_OK;
  report.stateAfterProcess = ReportInstanceValue::kStateCubeProcessed;
  report.updated = S_OK;
  report.stateAfterUpdate = ReportInstanceValue::kStateCubeUpdated;
  return true;
}

}  // namespace

std::string FormatCatalog(const std::vector<CubeReport>& reports) {
  std::ostringstream out;
  out << kHeader << "\n";
  for (const CubeReport& report : reports) {
    // Unpublished reports must stay out, since ParseLine marks each line it accepts as published.
    if (!report.Published()) continue;
    out << "report " << ZrBase::WideCharToUTF8Lossy(ZrBase::Guid2String(report.reportId)) << ' '
        << ZrBase::WideCharToUTF8Lossy(ZrBase::Guid2String(report.cubeId)) << ' ' << report.seed << ' '
        << report.rows << ' ' << report.bytes << ' ' << report.earlierHits + report.hits << ' '
        << ZrBase::WideCharToUTF8Lossy(report.owner) << ' ' << ZrBase::WideCharToUTF8Lossy(report.name) << "\n";
  }
  return out.str();
}

bool WriteCatalog(const std::string& file, const std::vector<CubeReport>& reports, std::string& error) {
  return ReplaceHostFile(file, FormatCatalog(reports), error);
}

bool ParseCatalog(std::string_view text, const std::string& source, std::vector<CubeReport>& reports,
                  std::string& error) {
  // Every record the host writes begins with its header: an empty file, a
  // folder or other bytes are no record, and nothing is taken from them.
  std::istringstream in{std::string(text)};
  std::vector<CubeReport> read;
  std::string line;
  size_t number = 0;
  bool headed = false;
  while (std::getline(in, line)) {
    ++number;
    if (!headed) {
      // The match is exact. The file is read in binary, so a header ending in a carriage return is
      // refused too.
      if (line != kHeader) {
        error = source + ":" + std::to_string(number) + ": not a cubehost report record (it must begin with \"" +
                kHeader + "\"); nothing was read";
        return false;
      }
      headed = true;
      continue;
    }
    // Skipped lines are still counted, so the number in an error is the line's place in the file.
    if (line.empty() || line[0] == '#') continue;
    CubeReport report;
    if (!ParseLine(line, report)) {
      error = source + ":" + std::to_string(number) + ": not a report line";
      return false;
    }
    read.push_back(std::move(report));
  }
  if (!headed) {
    error = source + " is empty: not a cubehost report record; nothing was read";
    return false;
  }
  reports = std::move(read);
  return true;
}

bool ReadCatalog(const std::string& file, std::vector<CubeReport>& reports, std::string& error) {
  std::error_code failure;
  // A folder can be opened as a stream on Linux and fails only when read, so it is turned away
  // here. A missing file passes this test and gets its message from the failed open below.
  if (std::filesystem::exists(file, failure) && !std::filesystem::is_regular_file(file, failure)) {
    error = file + " is not a regular file: not a cubehost report record; nothing was read";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file + " (no earlier run in this folder?)";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file does not set this flag; it goes on as empty text and ParseCatalog reports it.
  if (in.bad()) {
    error = file + " cannot be read; nothing was read";
    return false;
  }
  return ParseCatalog(text.str(), file, reports, error);
}

}  // namespace CubeHost
