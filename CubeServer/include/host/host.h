// The host object: the root of what the host offers a component. The host hands
// it to the component's initialisation; the metadata object source gives the
// same object again (its operation 33), where it is asked for by a second
// interface id with the same operations.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRProjectSettings;

// Component roles and numbers the module asks the host object for.
namespace HostComponent {
inline constexpr LONG kObjectSource = 13;           // by role: metadata object sources
inline constexpr LONG kReportInstanceFactory = 20;  // by role or number: factory, second listener
inline constexpr LONG kNotificationSink = 25;       // by role: cube notification sink
inline constexpr LONG kChangeListener = 32;         // by number: change-listener component
inline constexpr LONG kCubeServer = 47;             // by role: the cube-server component
}  // namespace HostComponent

struct ICLYRHost : IUnknown {
  COM_INTERFACE_IID(ICLYRHost, "A70838DB-E6BD-44DB-8A8C-9CBB59147DA1");
  static constexpr std::string_view kName = "ICLYRHost";

  virtual HRESULT GetProjectSettings(ICLYRProjectSettings** settings) = 0;      // 4
  virtual HRESULT GetComponentByRole(LONG role, IUnknown** component) = 0;      // 5
  virtual HRESULT GetComponentByNumber(LONG number, IUnknown** component) = 0;  // 14

  static constexpr HostOperation kOperations[] = {
      {4, "GetProjectSettings"},
      {5, "GetComponentByRole"},
      {14, "GetComponentByNumber"},
  };
};

// The same object as reached through the metadata object source.
struct ICLYRSourceHost : ICLYRHost {
  COM_INTERFACE_IID(ICLYRSourceHost, "53AA91A9-86CF-4EC2-9CD6-E54486002CB6");
};

static_assert(HostTableIsWellFormed(ICLYRHost::kOperations));
