// What the objects of one host share: the call switch, the project's ids and
// the objects every other object may lead to. The Host owns the state; each
// object keeps only a weak link to it, so no object keeps another alive in a
// cycle, and a call that needs the state after the Host is gone answers
// E_UNEXPECTED.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "host/host_call_switch.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/synch/read_gate.h"

namespace CubeHost {

class ChangeListenerComponent;
class HostRoot;
class NotificationSink;
class ObjectSource;
class ProcessingUnits;
class ProjectObject;
class ProjectSettings;
class ReportDefinition;
struct ReportDefinitionFields;
class ReportInstanceFactory;
class ServerConfiguration;
class ServerObject;

struct HostState {
  HostState();
  ~HostState();
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  std::shared_ptr<HostCallSwitch> calls;

  ZrCOM::ComPtr<HostRoot> root;
  ZrCOM::ComPtr<ProjectSettings> settings;
  ZrCOM::ComPtr<ServerObject> server;
  ZrCOM::ComPtr<ServerConfiguration> serverConfiguration;
  ZrCOM::ComPtr<ObjectSource> objectSource;
  ZrCOM::ComPtr<ProjectObject> project;
  ZrCOM::ComPtr<ProcessingUnits> processingUnits;  // null: the host offers none
  ZrCOM::ComPtr<ChangeListenerComponent> changeListener;
  ZrCOM::ComPtr<NotificationSink> notificationSink;
  ZrCOM::ComPtr<ReportInstanceFactory> reportInstanceFactory;

  // Report definitions by id, as the object source loads them, hashed so
  // that a look-up among 100,000 costs what one among 1,000 does. Guarded by
  // `mutex`, as are the components below: every view looks a definition up,
  // so readers share it and only additions take it alone. A look-up reads
  // through a reader slot instead while no addition runs, so that views on
  // many threads write no shared line; additions go through
  // ChangeDefinitions.
  std::unordered_map<GUID, ZrCOM::ComPtr<ReportDefinition>> definitions;
  ZrSynch::ReadGate definitionReaders;
  // Components registered by role (the cube-server component, 47, and others).
  std::map<LONG, ZrCOM::ComPtr<IUnknown>> components;
  // Users' own cube quotas in MB, by user id.
  std::map<GUID, LONG> userQuotasMB;
  mutable std::shared_mutex mutex;

  // Where a definition this host does not hold may be found (the shared
  // definitions of a cluster; unset: nowhere), and this state itself, for
  // the definitions made from what is found. Both are set before the host is
  // used.
  std::function<bool(const GUID& id, ReportDefinitionFields& fields)> findDefinitionElsewhere;
  std::weak_ptr<HostState> self;

  ZrCOM::ComPtr<ReportDefinition> FindDefinition(const GUID& id);
  // Runs change() on `definitions` under `mutex` alone, once the look-ups
  // that read without it have left.
  template <class Change>
  auto ChangeDefinitions(Change change) {
    std::unique_lock lock(mutex);
    const ZrSynch::ReadGate::Change changing(definitionReaders);
    return change();
  }
};

}  // namespace CubeHost
