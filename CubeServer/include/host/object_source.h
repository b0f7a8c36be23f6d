// The host's metadata object source: loads objects by id and type, creates
// empty ones, and leads to the project and the host object.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRHost;
struct ICLYRProjectObject;

// Object types of LoadObject and CreateObject.
namespace ObjectType {
inline constexpr LONG kReportDefinition = 3;
inline constexpr LONG kFolder = 8;
inline constexpr LONG kPromptAnswers = 19;
inline constexpr LONG kProject = 32;
inline constexpr LONG kServerConfiguration = 33;
inline constexpr LONG kSearch = 52;
inline constexpr LONG kDashboard = 55;
}  // namespace ObjectType

// Results of LoadObject the module tests for.
inline constexpr HRESULT kObjectSourceNoConnection = MakeHResult(0x80041404u);
inline constexpr HRESULT kObjectSourceNotFound = MakeHResult(0x8004140Bu);

struct ICLYRObjectSource : IUnknown {
  COM_INTERFACE_IID(ICLYRObjectSource, "FB9B786F-4AD2-4FD5-84C2-D3CCB960C6CB");
  static constexpr std::string_view kName = "ICLYRObjectSource";

  virtual HRESULT GetSearchId(GUID* id) = 0;                                                      // 5
  virtual HRESULT GetProjectObject(ICLYRProjectObject** project) = 0;                             // 6
  // The object answers ICLYRObjectInfo (and, for definitions, ICLYRReportDefinition).
  virtual HRESULT LoadObject(REFGUID id, LONG type, LONG flags, IUnknown* session, LONG reserved1, LONG reserved2,
                             IUnknown** object) = 0;                                              // 13
  virtual HRESULT CreateObject(LONG type, LONG flags, IUnknown** object) = 0;                     // 16
  virtual HRESULT GetHost(ICLYRHost** host) = 0;                                                  // 33

  static constexpr HostOperation kOperations[] = {
      {5, "GetSearchId"},
      {6, "GetProjectObject"},
      {13, "LoadObject"},
      {16, "CreateObject"},
      {33, "GetHost"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRObjectSource::kOperations));
