// Query statistics for the cube infos a fuzz target reads: the host stand-in's
// object, made without a call log, installed as the process's factory.
#pragma once

#include <memory>

#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/query_statistics.h"
#include "platform/com/query_statistics_factory.h"

inline HRESULT MakeFuzzQueryStatistics(ICLYRQueryStatistics** statistics) {
  static const std::shared_ptr<CubeHost::HostCallSwitch> calls = [] {
    auto created = std::make_shared<CubeHost::HostCallSwitch>();
    created->SetLogging(false);
    return created;
  }();
  *statistics = CubeHost::MakeHostObject<CubeHost::QueryStatistics>(calls).Detach();
  return S_OK;
}
