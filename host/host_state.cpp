/*
 * Finds report definitions by id, first in the shared map and then through
 * findDefinitionElsewhere, adding what that gives to the map.
 */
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

// Defined here, where the headers above complete the types that the ComPtr members release.
HostState::HostState() = default;
HostState::~HostState() = default;

ZrCOM::ComPtr<ReportDefinition> HostState::FindDefinition(const GUID& id) {
  ZrCOM::ComPtr<ReportDefinition> held;
  const auto find = [&] {
    const auto found = definitions.find(id);
    if (found != definitions.end()) held = found->second;
  };
  // No pass is given while a change runs; the look-up then waits on the mutex. Either way held
  // takes its own reference before the protection ends.
  if (const ZrSynch::ReadGate::Pass pass = definitionReaders.Enter()) {
    find();
  } else {
    std::shared_lock lock(mutex);
    find();
  }
  if (held) return held;
  ReportDefinitionFields fields;
  // Runs with neither gate nor mutex held, so a slow search does not block other look-ups.
  if (!findDefinitionElsewhere || !findDefinitionElsewhere(id, fields)) return {};
  // Keeps the definition's own id equal to its map key.
  fields.info.id = id;
  auto made = MakeHostObject<ReportDefinition>(calls, self, std::move(fields));
  // Another thread may have made it meanwhile: the first one stays.
  return ChangeDefinitions([&] { return definitions.emplace(id, std::move(made)).first->second; });
}

}  // namespace CubeHost
