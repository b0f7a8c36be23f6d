/*
 * Formats each record as one line and sends it through one spdlog logger to a distributing sink,
 * which feeds standard error or the live captures. Captures need the record's fields rather than
 * the line, so Emit leaves a pointer to the record in a thread-local, and CaptureSink copies from
 * it during the call.
 */
#include "platform/log/log_sink.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace ZrLog {

namespace {

// The record being written on this thread, for capture sinks; spdlog calls
// the sinks synchronously on the logging thread.
thread_local const Record* t_current = nullptr;

struct LogCore {
  LogCore()
      : console(std::make_shared<spdlog::sinks::stderr_sink_mt>()),
        dist(std::make_shared<spdlog::sinks::dist_sink_mt>()),
        logger(std::make_shared<spdlog::logger>("cubeserver", dist)) {
    console->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    dist->add_sink(console);
    // spdlog's default level is info, which would drop Trace and Cache Trace records after their
    // router had let them through.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::err);
  }

  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist;
  std::shared_ptr<spdlog::logger> logger;
  std::mutex captureMutex;
  int captures = 0;  // guarded by captureMutex
};

// Never destroyed: routers held by static objects may log during exit.
LogCore& Core() {
  static LogCore* core = new LogCore;
  return *core;
}

// The match is exact, so a level spelled "trace" goes out as info, although the log setting
// ignores case.
spdlog::level::level_enum SpdlogLevel(const std::string& level) {
  if (level == "Fatal") return spdlog::level::critical;
  if (level == "Error") return spdlog::level::err;
  if (level == "Warning") return spdlog::level::warn;
  if (level == "Trace") return spdlog::level::debug;
  if (level == "Cache Trace") return spdlog::level::trace;
  return spdlog::level::info;
}

}  // namespace

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> Snapshot() {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    // base_sink holds mutex_ around this call, the same mutex that Snapshot and Clear take.
    if (t_current != nullptr) records_.push_back(*t_current);
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

void EnsureSink() { Core(); }

void Emit(const Record& record) {
  std::string line = "[" + record.category + "] [" + record.level + "] ";
  if (record.code != 0) {
    // The text needs 12 bytes: "0x", eight digits, a space and the terminator.
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08" PRIX32 " ", static_cast<uint32_t>(record.code));
    line += code;
  }
  line += record.text;
  // Points at the caller's record, so it must be cleared again before Emit returns.
  t_current = &record;
  // Passed as a finished text, not as a format string, so braces in a record stay as they are.
  Core().logger->log(SpdlogLevel(record.level), spdlog::string_view_t(line.data(), line.size()));
  t_current = nullptr;
}

RecordCapture::RecordCapture() : sink_(std::make_shared<CaptureSink>()) {
  LogCore& core = Core();
  std::lock_guard<std::mutex> guard(core.captureMutex);
  core.dist->add_sink(sink_);
  // Only the first capture detaches the console and only the last one attaches it again, so
  // captures may overlap in any order.
  if (++core.captures == 1) core.dist->remove_sink(core.console);
}

RecordCapture::~RecordCapture() {
  LogCore& core = Core();
  std::lock_guard<std::mutex> guard(core.captureMutex);
  core.dist->remove_sink(sink_);
  if (--core.captures == 0) core.dist->add_sink(core.console);
}

std::vector<Record> RecordCapture::GetRecords() const { return sink_->Snapshot(); }

void RecordCapture::Clear() { sink_->Clear(); }

}  // namespace ZrLog
