// What the host is told about cubes: the notification sink (host component
// 25), the change-listener component (host component 32) with its listener,
// and component 20, which creates report instances and gives the second
// change listener.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRCubeAdmin;

// Operations told to the change listeners.
namespace CubeChange {
inline constexpr LONG kCreatedOrUpdated = 1;
inline constexpr LONG kDeleted = 2;
inline constexpr LONG kCubesLoaded = 6;
}  // namespace CubeChange

struct ICLYRCubeNotificationSink : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeNotificationSink, "10A4CC1A-6BD4-4DCA-A973-8739A466BA01");
  static constexpr std::string_view kName = "ICLYRCubeNotificationSink";

  virtual HRESULT NotifyCube(REFGUID cubeId, ICLYRCubeAdmin* manager, LONG code) = 0;  // 9

  static constexpr HostOperation kOperations[] = {
      {9, "NotifyCube"},
  };
};

struct ICLYRChangeListenerComponent : IUnknown {
  COM_INTERFACE_IID(ICLYRChangeListenerComponent, "77953F64-B4BB-4F76-8AD7-024DAD67C7D4");
  static constexpr std::string_view kName = "ICLYRChangeListenerComponent";

  // The listener object, to be queried for ICLYRCubeChangeListener.
  virtual HRESULT GetListenerObject(IUnknown** listener) = 0;  // 9

  static constexpr HostOperation kOperations[] = {
      {9, "GetListenerObject"},
  };
};

struct ICLYRCubeChangeListener : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeChangeListener, "C8102C8B-F0CD-4E29-9AD1-4B262647C36B");
  static constexpr std::string_view kName = "ICLYRCubeChangeListener";

  virtual HRESULT CubeChanged(REFGUID cubeId, LONG operation, DATE time) = 0;  // 6

  static constexpr HostOperation kOperations[] = {
      {6, "CubeChanged"},
  };
};

struct ICLYRReportInstanceFactory : IUnknown {
  COM_INTERFACE_IID(ICLYRReportInstanceFactory, "F4AE7EBD-0249-48F3-B5F7-039F5DE13E04");
  static constexpr std::string_view kName = "ICLYRReportInstanceFactory";

  // A new report instance of the definition (given as ICLYRDefinitionKind),
  // to be queried for ICLYRReportInstance.
  virtual HRESULT CreateReportInstance(IUnknown* definition, LONG reserved, LONG mode, IUnknown* session,
                                       IUnknown** instance) = 0;   // 8
  // The second listener object, to be queried for ICLYRSecondCubeChangeListener.
  virtual HRESULT GetSecondListenerObject(IUnknown** listener) = 0;  // 16

  static constexpr HostOperation kOperations[] = {
      {8, "CreateReportInstance"},
      {16, "GetSecondListenerObject"},
  };
};

struct ICLYRSecondCubeChangeListener : IUnknown {
  COM_INTERFACE_IID(ICLYRSecondCubeChangeListener, "602BF09E-8DFC-46E8-AFD3-22889834CB26");
  static constexpr std::string_view kName = "ICLYRSecondCubeChangeListener";

  virtual HRESULT CubeChanged(REFGUID cubeId, LONG operation, DATE time) = 0;  // 42

  static constexpr HostOperation kOperations[] = {
      {42, "CubeChanged"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRCubeNotificationSink::kOperations));
static_assert(HostTableIsWellFormed(ICLYRChangeListenerComponent::kOperations));
static_assert(HostTableIsWellFormed(ICLYRCubeChangeListener::kOperations));
static_assert(HostTableIsWellFormed(ICLYRReportInstanceFactory::kOperations));
static_assert(HostTableIsWellFormed(ICLYRSecondCubeChangeListener::kOperations));
