// The project settings object: the project served, and its settings read and
// written by numeric id.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct ICLYRServerObject;

// Setting ids read by the cube manager. All are 32-bit integers except the
// cube directory, a text.
namespace ProjectSetting {
inline constexpr LONG kBucketExponent = 17;
inline constexpr LONG kSwapFactor = 36;
inline constexpr LONG kMaxCubeCount = 37;
inline constexpr LONG kMaxCubeMemoryMB = 38;
inline constexpr LONG kCubeDirectory = 39;  // text
inline constexpr LONG kOptionWord = 43;
inline constexpr LONG kEncryptionMode = 45;
inline constexpr LONG kLoadAtStart = 48;
inline constexpr LONG kNodeLoadingOption = 50;
inline constexpr LONG kCubeQuotaMB = 51;
inline constexpr LONG kIndexCheckMinutes = 54;
inline constexpr LONG kIndexCheckUpperBoundPercent = 55;
}  // namespace ProjectSetting

struct ICLYRProjectSettings : IUnknown {
  COM_INTERFACE_IID(ICLYRProjectSettings, "9E1F5C2A-3B47-4D8E-A6F0-5C2D8B71E3A4");
  static constexpr std::string_view kName = "ICLYRProjectSettings";

  // Names the project's sub-folder under "Cube" when no cube directory is set.
  virtual HRESULT GetProjectFolderName(BSTR* name) = 0;              // 22
  virtual HRESULT GetServerObject(ICLYRServerObject** server) = 0;   // 74
  virtual HRESULT GetProjectId(GUID* id) = 0;                        // unpositioned
  virtual HRESULT GetProjectName(BSTR* name) = 0;                    // unpositioned
  // A setting the project does not configure answers its default; an id that
  // is no setting answers E_INVALIDARG.
  virtual HRESULT GetSetting(LONG id, LONG* value) = 0;              // unpositioned
  virtual HRESULT GetTextSetting(LONG id, BSTR* value) = 0;          // unpositioned
  virtual HRESULT PutSetting(LONG id, LONG value) = 0;               // unpositioned
  // Zero when the project has no server-configuration object.
  virtual HRESULT GetServerConfigurationId(GUID* id) = 0;            // unpositioned

  static constexpr HostOperation kOperations[] = {
      {22, "GetProjectFolderName"},
      {74, "GetServerObject"},
      {kUnpositionedBase + 0, "GetProjectId", false},
      {kUnpositionedBase + 1, "GetProjectName", false},
      {kUnpositionedBase + 2, "GetSetting", false},
      {kUnpositionedBase + 3, "GetTextSetting", false},
      {kUnpositionedBase + 4, "PutSetting", false},
      {kUnpositionedBase + 5, "GetServerConfigurationId", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRProjectSettings::kOperations));
