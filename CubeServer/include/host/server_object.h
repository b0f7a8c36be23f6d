// The server object (also the job submitter): submits refresh jobs and hands
// out the key manager, the cluster host object and the processing units.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct ICLYRReportInstance;
struct ICLYREvaluationUnitService;
namespace KeyManager {
class KeyManager;
}

struct ICLYRServerObject : IUnknown {
  COM_INTERFACE_IID(ICLYRServerObject, "4C7B2E90-8F1D-4A36-B5E2-0D9A6C3F71B8");
  static constexpr std::string_view kName = "ICLYRServerObject";

  // Submits a job for the report instance in the request context (an
  // ICLYRProcessContext); `options` is a VARIANT holding an array of 32-bit
  // integers.
  virtual HRESULT SubmitJob(IUnknown* context, ICLYRReportInstance* instance, LONG first,
                            LONG second, LONG third, const VARIANT* options, LONG* result) = 0;  // 13
  // The key manager with one reference for the caller; null when the host has none.
  virtual HRESULT GetKeyManager(KeyManager::KeyManager** keyManager) = 0;                     // 24
  virtual HRESULT GetClusterHost(IUnknown** clusterHost) = 0;                                 // unpositioned
  // S_OK with null when the host offers no processing units.
  virtual HRESULT GetEvaluationUnitService(ICLYREvaluationUnitService** service) = 0;         // unpositioned

  static constexpr HostOperation kOperations[] = {
      {13, "SubmitJob"},
      {24, "GetKeyManager"},
      {kUnpositionedBase + 0, "GetClusterHost", false},
      {kUnpositionedBase + 1, "GetEvaluationUnitService", false},
  };
};

static_assert(HostTableIsWellFormed(ICLYRServerObject::kOperations));
