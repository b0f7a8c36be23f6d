/*
 * Accepts submitted jobs into a list and hands out three host objects: a key manager, a cluster
 * host and the processing units. The first two are members that setters can replace at run time,
 * so they share one mutex with the job list; the processing units are fetched from the host state,
 * which is held weakly. Calls pass through the HostCallSwitch, either directly or inside
 * AnswerObject, before a result is given.
 */
#include "host/server_object.h"

#include "host/host_answers.h"
#include "host/processing_units.h"
#include "platform/com/safearray.h"
#include "platform/encryption/key_manager.h"

namespace CubeHost {

using I = ICLYRServerObject;

namespace {
// The cluster host object until the host is given another: it only answers IUnknown.
class PlainClusterHost : public HostObject<IUnknown> {};

// The type must match exactly, so an array of variants or an array passed by reference is refused,
// as is a null array pointer. The values are copied out, so the caller's array is not needed
// afterwards.
HRESULT ReadIntegerArray(const VARIANT* options, std::vector<LONG>& values) {
  if (options == nullptr || options->vt != (VT_ARRAY | VT_I4) || options->parray == nullptr) return E_INVALIDARG;
  SAFEARRAY* array = options->parray;
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return E_INVALIDARG;
  }
  void* data = nullptr;
  if (HRESULT hr = SafeArrayAccessData(array, &data); FAILED(hr)) return hr;
  const LONG* items = static_cast<const LONG*>(data);
  // Bounds are inclusive: 0 to 2 gives 3 items, and an empty array, whose upper bound is one below
  // its lower, gives 0.
  values.assign(items, items + (upper - lower + 1));
  SafeArrayUnaccessData(array);
  return S_OK;
}
}  // namespace

ServerObject::ServerObject(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state)
    : calls_(std::move(calls)), state_(std::move(state)), clusterHost_(MakeHostObject<PlainClusterHost>()->Unknown()) {}

ServerObject::~ServerObject() {
  if (keyManager_ != nullptr) keyManager_->Release();
}

HRESULT ServerObject::SubmitJob(IUnknown* context, ICLYRReportInstance* instance, LONG first,
                                LONG second, LONG third, const VARIANT* options, LONG* result) {
  HostCallOutcome call = calls_->Enter<I, 13>(HostArgs(context, instance, first, second, third, options));
  if (call.Fails()) return call.code;
  if (result == nullptr) return E_POINTER;
  if (instance == nullptr) return E_INVALIDARG;
  SubmittedJob job;
  // The options are read before the lock is taken and before anything is stored, so a refused
  // array uses up no job number.
  if (HRESULT hr = ReadIntegerArray(options, job.options); FAILED(hr)) return hr;
  job.context = ZrCOM::ComPtr<IUnknown>(context);
  job.instance = ZrCOM::ComPtr<ICLYRReportInstance>(instance);
  job.first = first;
  job.second = second;
  job.third = third;
  // The push and the size are under one lock, so two threads submitting at once get different
  // numbers; the first job gets 1, which is its index plus one.
  std::lock_guard lock(mutex_);
  submitted_.push_back(std::move(job));
  *result = static_cast<LONG>(submitted_.size());
  return call.Answer(S_OK);
}

HRESULT ServerObject::GetKeyManager(KeyManager::KeyManager** keyManager) {
  HostCallOutcome call = calls_->Enter<I, 24>();
  if (call.Fails()) return call.code;
  if (keyManager == nullptr) return E_POINTER;
  // The lock is held until AddRef is done. Otherwise SetKeyManager could release the last
  // reference between reading the pointer and counting it.
  std::lock_guard lock(mutex_);
  *keyManager = call.nothing ? nullptr : keyManager_;
  if (*keyManager != nullptr) (*keyManager)->AddRef();
  return call.Answer(S_OK);
}

HRESULT ServerObject::GetClusterHost(IUnknown** clusterHost) {
  ZrCOM::ComPtr<IUnknown> value;
  {
    // Copies the pointer under the lock and answers from the copy, so a concurrent SetClusterHost
    // can't pull the object away during AnswerObject.
    std::lock_guard lock(mutex_);
    value = clusterHost_;
  }
  return AnswerObject<I, kUnpositionedBase + 0>(*calls_, clusterHost, value.Get());
}

HRESULT ServerObject::GetEvaluationUnitService(ICLYREvaluationUnitService** service) {
  // Checked before the call reaches the switch, so once the host state is gone the answer is
  // E_UNEXPECTED whatever the switch is set to.
  auto state = state_.lock();
  if (!state) return E_UNEXPECTED;
  return AnswerObject<I, kUnpositionedBase + 1, ICLYREvaluationUnitService>(*calls_, service,
                                                                            state->processingUnits.Get());
}

void ServerObject::SetKeyManager(KeyManager::KeyManager* keyManager) {
  // The new reference is taken before the old one is released, so setting the same manager again
  // can't drop its count to zero.
  if (keyManager != nullptr) keyManager->AddRef();
  std::lock_guard lock(mutex_);
  if (keyManager_ != nullptr) keyManager_->Release();
  keyManager_ = keyManager;
}

void ServerObject::SetClusterHost(IUnknown* clusterHost) {
  std::lock_guard lock(mutex_);
  clusterHost_ = ZrCOM::ComPtr<IUnknown>(clusterHost);
}

std::vector<SubmittedJob> ServerObject::SubmittedJobs() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

}  // namespace CubeHost
