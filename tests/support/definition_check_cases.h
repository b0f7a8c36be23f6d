// The ways the metadata can answer a cube's definition check, shared by every
// caller that deletes a cube whose definition is gone (the retrieval, the
// validation of the whole pool, the walks over cube infos): only a
// definition that is really gone deletes; a call that fails, with E_FAIL as
// with any other code, keeps the cube and its files.
#pragma once

#include <string_view>

#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/report_definition.h"
#include "host/host_call_switch.h"
#include "platform/com/types.h"

namespace DefinitionCheck {

struct Case {
  const char* name;
  LONG definitionState;              // what the cube's definition answers (0: usable)
  std::string_view failingInterface;  // a host call that fails, when not empty
  int32_t operation;
  HRESULT code;
  uint32_t times;      // 0: every call
  bool gone;           // the cube and its files leave
  HRESULT retrieval;   // what a retrieval of the cube answers
};

inline constexpr HRESULT kGoneRetrieval = MakeHResult(0x800645DBu);  // the cube entry is not found

inline constexpr Case kCases[] = {
    {"definition deleted", DefinitionValue::kStateInvalid, {}, 0, S_OK, 0, true, kGoneRetrieval},
    {"definition unknown to the metadata", 0, ICLYRObjectSource::kName, 13, kObjectSourceNotFound, 0, true,
     kGoneRetrieval},
    {"definition load fails with E_FAIL", 0, ICLYRObjectSource::kName, 13, E_FAIL, 0, false, E_FAIL},
    {"state read fails with E_FAIL", 0, ICLYRReportDefinition::kName, 96, E_FAIL, 0, false, E_FAIL},
    {"metadata refuses", 0, ICLYRObjectSource::kName, 13, E_ACCESSDENIED, 0, false, E_ACCESSDENIED},
    {"metadata unreachable", 0, ICLYRObjectSource::kName, 13, kObjectSourceNoConnection, 1, false, S_OK},
};

// Makes the case's host call fail (the definition's state is the caller's).
inline void InjectFailure(const Case& c, CubeHost::HostCallSwitch& calls) {
  if (!c.failingInterface.empty()) calls.Fail(c.failingInterface, c.operation, c.code, 0, c.times);
}

}  // namespace DefinitionCheck
