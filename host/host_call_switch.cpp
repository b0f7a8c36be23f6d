/*
 * Gives each host call its outcome and logs it. Fail, FailCallAt and AnswerNothing store what to
 * inject; Enter matches a call against that and returns an outcome for the caller to act on. While
 * there is nothing to log or inject, Enter skips the mutex and only adds to a striped count. A
 * call's position is the sum of both counts, so numbering carries on when the switch leaves that
 * road.
 */
#include "host/host_call_switch.h"

#include <cstdio>

#include "platform/base/guid_text.h"
#include "platform/base/utf.h"

namespace CubeHost {

void HostCallSwitch::Fail(std::string_view interfaceName, int32_t operation, HRESULT code, uint32_t passes,
                          uint32_t times) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{std::string(interfaceName), operation, code, passes, times, false});
  UpdateIdle();
}

void HostCallSwitch::FailCallAt(uint64_t index, HRESULT code) {
  std::lock_guard lock(mutex_);
  failAt_.emplace_back(index, code);
  UpdateIdle();
}

void HostCallSwitch::AnswerNothing(std::string_view interfaceName, int32_t operation) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{std::string(interfaceName), operation, S_OK, 0, 0, true});
  UpdateIdle();
}

void HostCallSwitch::ClearFailures() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  failAt_.clear();
  UpdateIdle();
}

void HostCallSwitch::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// Both counts go to zero together because a position is their sum. Rules keep their seen and
// applied counts, and the positions in failAt_ stay, so they can match again in the new numbering.
void HostCallSwitch::ResetSequence() {
  std::lock_guard lock(mutex_);
  log_.clear();
  sequence_.store(0);
  idleCalls_.Reset();
}

void HostCallSwitch::SetLogging(bool on) {
  std::lock_guard lock(mutex_);
  logging_ = on;
  UpdateIdle();
}

// Any change to the three inputs must end here, or Enter would go on skipping a new rule or the
// log.
void HostCallSwitch::UpdateIdle() { idle_.store(!logging_.load() && rules_.empty() && failAt_.empty()); }

std::vector<HostCallRecord> HostCallSwitch::Calls() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<HostCallRecord> HostCallSwitch::CallsOf(std::string_view interfaceName, int32_t operation) const {
  std::lock_guard lock(mutex_);
  std::vector<HostCallRecord> found;
  for (const HostCallRecord& record : log_) {
    if (record.interfaceName == interfaceName && record.operation == operation) found.push_back(record);
  }
  return found;
}

// Counts log records, so calls made while logging was off are missing.
size_t HostCallSwitch::CountOf(std::string_view interfaceName, int32_t operation) const {
  return CallsOf(interfaceName, operation).size();
}

uint64_t HostCallSwitch::IdleCalls() const { return static_cast<uint64_t>(idleCalls_.Sum()); }

uint64_t HostCallSwitch::CallsSoFar() const { return sequence_.load() + IdleCalls(); }

HostCallOutcome HostCallSwitch::Enter(std::string_view interfaceName, int32_t operation, std::string_view method,
                                      HostArguments arguments) {
  HostCallOutcome outcome;
  // With nothing to log or inject, calls of many threads need not meet here.
  if (idle_.load()) {
    idleCalls_.Add(1);
    return outcome;
  }
  std::lock_guard lock(mutex_);
  const uint64_t position = sequence_.fetch_add(1) + IdleCalls();
  for (const auto& [index, code] : failAt_) {
    if (index == position) outcome.code = code;
  }
  for (Rule& rule : rules_) {
    if (rule.interfaceName != interfaceName || rule.operation != operation) continue;
    // With passes 2 and times 1, the first two matching calls see 0 and 1 and go through, the
    // third is answered, and the fourth stops at the next test because applied is already 1.
    if (rule.seen++ < rule.passes) continue;
    if (rule.times != 0 && rule.applied >= rule.times) continue;
    ++rule.applied;
    if (rule.nothing) {
      // Leaves the code alone, so one call can both give nothing and answer a code from another
      // rule.
      outcome.nothing = true;
    } else if (outcome.code == S_OK) {
      // A code from failAt_ or an earlier rule wins; this rule has still used up one of its times.
      outcome.code = rule.code;
    }
  }
  if (logging_.load(std::memory_order_relaxed)) {
    log_.push_back(HostCallRecord{std::string(interfaceName), operation, std::string(method), arguments.Text(),
                                  outcome.code, outcome.nothing});
  }
  return outcome;
}

std::string FormatHostArgument(int64_t value) { return std::to_string(value); }
std::string FormatHostArgument(uint64_t value) { return std::to_string(value); }

std::string FormatHostArgument(double value) {
  char text[40];
  // 17 significant digits are enough to read the same double back; 0.1 gives 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string FormatHostArgument(const GUID& value) {
  return ZrBase::WideCharToUTF8Lossy(ZrBase::Guid2RegistryString(value));
}

std::string FormatHostArgument(std::u16string_view text) { return '"' + ZrBase::WideCharToUTF8Lossy(text) + '"'; }

std::string FormatHostArgument(const char16_t* text) {
  // Unquoted, so a null pointer differs in the log from an empty text, which gives two quotes.
  if (text == nullptr) return "null";
  return FormatHostArgument(std::u16string_view(text));
}

std::string FormatHostArgument(const void* object) { return object == nullptr ? "null" : "obj"; }

}  // namespace CubeHost
