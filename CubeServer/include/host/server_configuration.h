// The server-configuration object: 32-bit values by id (handed to a settings
// refresh) and properties by number (when loaded through the object source,
// object type 33). One interface serves both uses.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

// Value ids read by a settings refresh, and the properties read at start-up.
namespace ServerValue {
inline constexpr LONG kSwapFactor = 65;
inline constexpr LONG kMaxCubeCount = 66;
inline constexpr LONG kMaxCubeMemoryMB = 67;
inline constexpr LONG kOptionWord = 84;
inline constexpr LONG kPromptDetailsOption = 96;
inline constexpr LONG kLoadAtStart = 101;
inline constexpr LONG kNodeLoadingOption = 113;
inline constexpr LONG kCubeQuotaMB = 116;
inline constexpr LONG kIndexCheckMinutes = 120;
inline constexpr LONG kIndexCheckUpperBoundPercent = 121;
}  // namespace ServerValue
namespace ServerProperty {
inline constexpr LONG kBackupDelaySeconds = 2;
inline constexpr LONG kCollationLocale = 159;
}  // namespace ServerProperty

inline constexpr LONG kServerConfigurationObjectType = 33;

struct ICLYRServerConfiguration : IUnknown {
  COM_INTERFACE_IID(ICLYRServerConfiguration, "C685E20B-F659-493F-8A4E-735BDBC90CF1");
  static constexpr std::string_view kName = "ICLYRServerConfiguration";

  virtual HRESULT GetValue(LONG id, LONG* value) = 0;            // unpositioned
  virtual HRESULT GetProperty(LONG number, LONG* value) = 0;     // unpositioned

  static constexpr HostOperation kOperations[] = {
      {kUnpositionedBase + 0, "GetValue", false},
      {kUnpositionedBase + 1, "GetProperty", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRServerConfiguration::kOperations));
