// Which log records are written: a level per category, from the setting
// CUBESERVER_LOG (read at first use) or from Configure.
//
//   CUBESERVER_LOG="Cube Server:Trace,COM:Error,Report Server:Off,*:Info"
//
// Levels from the most to the least severe: Fatal, Error, Warning, Info,
// Trace, Cache Trace. A category's level enables itself and every more severe
// one; "Off" enables none; "*" names every category not listed. Without a
// setting, Fatal and Error are on for every category. Entries that cannot be
// read are skipped.
#pragma once

#include <string>
#include <string_view>

namespace ZrLog {

// Replaces the setting and re-evaluates every live router.
void Configure(std::string_view setting);
std::string GetConfiguration();
bool IsLevelEnabled(std::string_view category, std::string_view level);

// Installs a setting for a scope and puts the previous one back (tests).
class ScopedConfiguration {
 public:
  explicit ScopedConfiguration(std::string_view setting);
  ~ScopedConfiguration();
  ScopedConfiguration(const ScopedConfiguration&) = delete;
  ScopedConfiguration& operator=(const ScopedConfiguration&) = delete;

 private:
  std::string previous_;
};

}  // namespace ZrLog
