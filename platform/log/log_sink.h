// Where router records go: one spdlog logger whose sink writes to standard
// error. Tests collect records instead with a RecordCapture, itself an spdlog
// sink; while any capture lives, nothing goes to standard error.
//
//   ZrLog::RecordCapture capture;
//   ... code that logs ...
//   std::vector<ZrLog::Record> records = capture.GetRecords();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/types.h"

namespace ZrLog {

struct Record {
  std::string category;
  std::string level;
  HRESULT code = 0;  // 0 when the record names no status code or message id
  std::string text;  // UTF-8
};

// Writes a record through spdlog.
void Emit(const Record& record);
// Makes sure the logger exists (the log library's initialiser).
void EnsureSink();

class CaptureSink;

class RecordCapture {
 public:
  RecordCapture();
  ~RecordCapture();
  RecordCapture(const RecordCapture&) = delete;
  RecordCapture& operator=(const RecordCapture&) = delete;

  std::vector<Record> GetRecords() const;
  void Clear();

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace ZrLog
