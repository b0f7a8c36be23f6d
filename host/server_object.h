// The server object: keeps the jobs submitted to it, hands out the key
// manager it was given, the cluster host object and the processing units.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/server_object.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/host_state.h"

namespace CubeHost {

struct SubmittedJob {
  ZrCOM::ComPtr<IUnknown> context;
  ZrCOM::ComPtr<ICLYRReportInstance> instance;
  LONG first = 0;
  LONG second = 0;
  LONG third = 0;
  std::vector<LONG> options;  // the integers of the options array
};

class ServerObject : public HostObject<ICLYRServerObject> {
 public:
  ServerObject(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state);

  // `options` must hold an array of VT_I4 (E_INVALIDARG otherwise); the result
  // is the job's number, from 1.
  HRESULT SubmitJob(IUnknown* context, ICLYRReportInstance* instance, LONG first, LONG second,
                    LONG third, const VARIANT* options, LONG* result) override;
  HRESULT GetKeyManager(KeyManager::KeyManager** keyManager) override;
  HRESULT GetClusterHost(IUnknown** clusterHost) override;
  HRESULT GetEvaluationUnitService(ICLYREvaluationUnitService** service) override;

  // The key manager to hand out (a reference is taken; null: none).
  void SetKeyManager(KeyManager::KeyManager* keyManager);
  void SetClusterHost(IUnknown* clusterHost);
  std::vector<SubmittedJob> SubmittedJobs() const;

 protected:
  ~ServerObject() override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  std::weak_ptr<HostState> state_;
  mutable std::mutex mutex_;
  KeyManager::KeyManager* keyManager_ = nullptr;  // one reference held
  ZrCOM::ComPtr<IUnknown> clusterHost_;
  std::vector<SubmittedJob> submitted_;
};

}  // namespace CubeHost
