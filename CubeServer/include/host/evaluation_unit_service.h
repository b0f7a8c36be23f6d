// The host's processing units: run a batch of CLYREvaluation jobs on the host's
// threads and wait for them.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"
#include "platform/pu/evaluation.h"

struct ICLYREvaluationUnitService : IUnknown {
  COM_INTERFACE_IID(ICLYREvaluationUnitService, "7F30C9D2-6A1E-4B85-9D47-E28B5C0A163F");
  static constexpr std::string_view kName = "ICLYREvaluationUnitService";

  // Runs every job and returns when all have run. A job cancelled before it
  // starts is not executed. Each executed job's result code is set to what its
  // Execute returned; the caller reads it afterwards.
  virtual HRESULT RunEvaluations(LONG count, CLYREvaluation* const* jobs, LONG reserved) = 0;  // 3
  virtual HRESULT ReleaseEvaluationUnit(LONG unitId, LONG kind, LONG value) = 0;              // 4
  // Reserves two units; their ids are handed to the jobs' Init.
  virtual HRESULT ReserveUnits(LONG* firstUnit, LONG* secondUnit) = 0;                        // unpositioned
  virtual HRESULT GiveBackUnits(LONG firstUnit, LONG secondUnit) = 0;                         // unpositioned

  static constexpr HostOperation kOperations[] = {
      {3, "RunEvaluations"},
      {4, "ReleaseEvaluationUnit"},
      {kUnpositionedBase + 0, "ReserveUnits", false},
      {kUnpositionedBase + 1, "GiveBackUnits", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYREvaluationUnitService::kOperations));
