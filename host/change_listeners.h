// What the host is told about cubes, kept for tests and for the demo: the
// change-listener component (its own listener), the notification sink, and
// component 20, which creates report instances and is the second listener.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "CubeServer/include/host/change_listeners.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/host_state.h"

namespace CubeHost {

struct CubeChangeRecord {
  GUID cubeId{};
  LONG operation = 0;
  DATE time = 0.0;
};

// A thread-safe list of what was told.
class ChangeLog {
 public:
  void Add(CubeChangeRecord record);
  std::vector<CubeChangeRecord> Records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CubeChangeRecord> records_;
};

class ChangeListenerComponent : public HostObject<ICLYRChangeListenerComponent, ICLYRCubeChangeListener> {
 public:
  explicit ChangeListenerComponent(std::shared_ptr<HostCallSwitch> calls);

  HRESULT GetListenerObject(IUnknown** listener) override;
  HRESULT CubeChanged(REFGUID cubeId, LONG operation, DATE time) override;

  std::vector<CubeChangeRecord> Changes() const { return changes_.Records(); }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  ChangeLog changes_;
};

class NotificationSink : public HostObject<ICLYRCubeNotificationSink> {
 public:
  explicit NotificationSink(std::shared_ptr<HostCallSwitch> calls);

  HRESULT NotifyCube(REFGUID cubeId, ICLYRCubeAdmin* manager, LONG code) override;

  // The cube id and the code of each notification.
  std::vector<CubeChangeRecord> Notifications() const { return notifications_.Records(); }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  ChangeLog notifications_;
};

class ReportInstanceFactory : public HostObject<ICLYRReportInstanceFactory, ICLYRSecondCubeChangeListener> {
 public:
  ReportInstanceFactory(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state);

  // The definition must be one of this host's; the new instance has no data.
  HRESULT CreateReportInstance(IUnknown* definition, LONG reserved, LONG mode, IUnknown* session,
                               IUnknown** instance) override;
  HRESULT GetSecondListenerObject(IUnknown** listener) override;
  HRESULT CubeChanged(REFGUID cubeId, LONG operation, DATE time) override;

  std::vector<CubeChangeRecord> Changes() const { return changes_.Records(); }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  std::weak_ptr<HostState> state_;
  ChangeLog changes_;
};

}  // namespace CubeHost
