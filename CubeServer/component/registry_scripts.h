// The module's resources: its string table and the registry scripts of its
// two classes (run by the module object's registration into the registry
// store; %MODULE% stands for the module's path).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ModuleResource {

inline constexpr uint32_t kProjectName = 100;           // "CubeServer"
inline constexpr uint32_t kCubeServerClassName = 101;   // "LYRCubeServer Class"
inline constexpr uint32_t kCubeServerScript = 102;
inline constexpr uint32_t kCubeNetServerScript = 104;
inline constexpr uint32_t kCubeNetServerClassName = 105;  // "LYRCubeNetServer Class"

// The text of a string-table id; empty for an unknown id.
std::u16string_view LoadString(uint32_t id);

// The registry script of a script id (102 or 104); empty for another id.
const std::u16string& GetRegistryScript(uint32_t id);

}  // namespace ModuleResource
