#include "host/host_state.h"

#include "host/change_listeners.h"
#include "host/host_root.h"
#include "host/object_source.h"
#include "host/processing_units.h"
#include "host/project_object.h"
#include "host/project_settings.h"
#include "host/report_definition.h"
#include "host/server_configuration.h"
#include "host/server_object.h"

namespace CubeHost {

HostState::HostState() = default;
HostState::~HostState() = default;

ZrCOM::ComPtr<ReportDefinition> HostState::FindDefinition(const GUID& id) const {
  std::shared_lock lock(mutex);
  const auto found = definitions.find(id);
  return found == definitions.end() ? ZrCOM::ComPtr<ReportDefinition>() : found->second;
}

}  // namespace CubeHost
