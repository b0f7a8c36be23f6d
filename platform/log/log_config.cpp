/*
 * Parses the level setting into ranks and decides from them whether a category may log at a level.
 * The state is built from the environment on first use. Configure swaps in a newly parsed setting
 * and then has the live routers ask IsLevelEnabled again. That call takes the same lock, so the
 * swap has to release it before the refresh starts.
 */
#include "platform/log/log_config.h"

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/log/router_registry.h"
#include "platform/synch/critical_section.h"

namespace ZrLog {

namespace {

// Lies below every real rank, so the comparison in IsLevelEnabled fails even for Fatal (0 <= -1 is
// false).
constexpr int kOff = -1;
constexpr int kUnknown = -2;
// The index of "Trace" in kLevels, as kErrorRank is that of "Error"; both must follow a change in
// that table.
constexpr int kTraceRank = 4;
constexpr int kErrorRank = 1;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// 0 is the most severe level.
int LevelRank(std::string_view level) {
  static constexpr std::string_view kLevels[] = {"Fatal", "Error", "Warning", "Info", "Trace", "Cache Trace"};
  for (int rank = 0; rank < 6; ++rank) {
    if (SameName(level, kLevels[rank])) return rank;
  }
  return SameName(level, "Off") ? kOff : kUnknown;
}

struct Setting {
  std::string text;
  int defaultRank = kErrorRank;
  std::map<std::string, int, std::less<>> ranks;
};

// A repeated category takes its last entry. "COM:Error, *:Info" gives ranks {COM: 1} and
// defaultRank 3.
Setting Parse(std::string_view text) {
  Setting setting;
  setting.text = std::string(text);
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Splitting at the last colon lets a category contain colons itself: "A:B:Trace" sets "A:B".
    const size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view category = Trim(entry.substr(0, colon));
    const int rank = LevelRank(Trim(entry.substr(colon + 1)));
    if (category.empty() || rank == kUnknown) continue;
    if (category == "*") {
      setting.defaultRank = rank;
    } else {
      setting.ranks.insert_or_assign(std::string(category), rank);
    }
  }
  return setting;
}

struct State {
  std::unique_ptr<ZrSynch::CriticalSection> lock = ZrSynch::CreateCriticalSection(ZrSynch::LockCategory::kLeaf);
  Setting setting;  // guarded by lock

  State() {
    const char* fromEnvironment = std::getenv("CUBESERVER_LOG");
    setting = Parse(fromEnvironment != nullptr ? fromEnvironment : "");
  }
};

// Never destroyed: routers may log during exit.
State& TheState() {
  static State* state = new State;
  return *state;
}

}  // namespace

void Configure(std::string_view text) {
  Setting parsed = Parse(text);
  {
    State& state = TheState();
    ZrSynch::CriticalSection::SmartLock guard(*state.lock);
    state.setting = std::move(parsed);
  }
  detail::RefreshRouters();
}

std::string GetConfiguration() {
  State& state = TheState();
  ZrSynch::CriticalSection::SmartLock guard(*state.lock);
  return state.setting.text;
}

bool IsLevelEnabled(std::string_view category, std::string_view level) {
  int rank = LevelRank(level);
  // "Off" passed as a record's level is negative too and ends up here.
  if (rank < 0) rank = kTraceRank;  // a level of unknown name counts as a trace
  State& state = TheState();
  ZrSynch::CriticalSection::SmartLock guard(*state.lock);
  // Category names must match in case, unlike level names, which go through SameName.
  const auto found = state.setting.ranks.find(category);
  const int enabledUpTo = found != state.setting.ranks.end() ? found->second : state.setting.defaultRank;
  return rank <= enabledUpTo;
}

// The initialiser saves the old text before the body replaces it. Nested scopes must end in
// reverse order, or an outer setting is lost.
ScopedConfiguration::ScopedConfiguration(std::string_view setting) : previous_(GetConfiguration()) {
  Configure(setting);
}

ScopedConfiguration::~ScopedConfiguration() { Configure(previous_); }

}  // namespace ZrLog
