/*
 * Each cube-manager call first logs itself through Record, then runs its hook if the behaviour has
 * one for it, and finally answers with a preset result. The mutex guards the log alone, because a
 * manager's behaviour is not reassigned after construction. Managers count their own references
 * and delete themselves, while the scoped factory and the closure it installs share one State: the
 * behaviour for the next manager and references to those already made.
 */
#include "tests/support/component_fake_manager.h"

#include <utility>

namespace ComponentTest {

std::atomic<int> FakeCubeManager::live_{0};

// The count starts at zero, so a new manager belongs to nobody until the first ComPtr or AddRef
// takes it to one.
FakeCubeManager::FakeCubeManager(FakeManagerBehaviour behaviour) : behaviour_(std::move(behaviour)) { ++live_; }

FakeCubeManager::~FakeCubeManager() { --live_; }

HRESULT FakeCubeManager::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_OF<ICubeManager>()) return E_NOINTERFACE;
  *object = static_cast<ICubeManager*>(this);
  AddRef();
  return S_OK;
}

ULONG FakeCubeManager::AddRef() { return references_.fetch_add(1) + 1; }

ULONG FakeCubeManager::Release() {
  // fetch_sub yields the old count, so the last reference gives 1 - 1 = 0. `left` is a local,
  // which makes it usable after the delete.
  const ULONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

void FakeCubeManager::Record(std::string operation, ICLYRReportInstance* instance, LONG value) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push_back({std::move(operation), instance, value});
}

std::vector<FakeManagerCall> FakeCubeManager::Calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

size_t FakeCubeManager::CountOf(const std::string& operation) const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t count = 0;
  for (const FakeManagerCall& call : calls_) count += call.operation == operation ? 1 : 0;
  return count;
}

HRESULT FakeCubeManager::Init(ICLYRHost*) {
  Record("Init");
  // Runs after Record has given up the mutex, so the hook may wait for another thread or read
  // Calls() without deadlocking.
  if (behaviour_.duringInit) behaviour_.duringInit();
  return behaviour_.init;
}

HRESULT FakeCubeManager::Uninit() {
  Record("Uninit");
  return S_OK;
}

HRESULT FakeCubeManager::ProcessCubeReport(ICLYRReportInstance* instance, LONG*) {
  Record("ProcessCubeReport", instance);
  return behaviour_.processCubeReport;
}

HRESULT FakeCubeManager::UpdateCubeInst(ICLYRReportInstance* instance, LONG publishOptions) {
  Record("UpdateCubeInst", instance, publishOptions);
  return behaviour_.updateCubeInst;
}

HRESULT FakeCubeManager::CopyReportObjects(ICLYRReportInstance*, ICLYRReportInstance* target, LONG mode) {
  Record("CopyReportObjects", target, mode);
  return behaviour_.copyReportObjects;
}

HRESULT FakeCubeManager::GetCubeAdmin(ICLYRCubeAdmin** admin) {
  Record("GetCubeAdmin");
  *admin = nullptr;
  return S_OK;
}

HRESULT FakeCubeManager::RefreshSettings(IUnknown*, ICLYRServerConfiguration*) {
  Record("RefreshSettings");
  return behaviour_.refreshSettings;
}

HRESULT FakeCubeManager::GetCubeInfos(BSTR, IUnknown*, ILYRCubeInfos** infos) {
  Record("GetCubeInfos");
  *infos = nullptr;
  return S_OK;
}

HRESULT FakeCubeManager::GetCubeInstanceForSource(const GUID&, const GUID&, ICLYRReportInstance** instance,
                                                  LONG retrieveOptions) {
  Record("GetCubeInstanceForSource", nullptr, retrieveOptions);
  if (behaviour_.duringSource) behaviour_.duringSource();
  *instance = nullptr;
  // A preset code other than S_OK is returned even when an instance is set, and S_OK without an
  // instance leaves the null written above; neither path touches the user counter.
  if (behaviour_.instanceForSource != S_OK || !behaviour_.sourceInstance) return behaviour_.instanceForSource;
  behaviour_.sourceInstance->AddToCounter(ReportInstanceValue::kCounterDataUsers, 1);
  return behaviour_.sourceInstance.CopyTo(instance);
}

HRESULT FakeCubeManager::FreeMemUsage(LONG targetKB, LONG* freedKB) {
  Record("FreeMemUsage", nullptr, targetKB);
  if (behaviour_.duringFree) behaviour_.duringFree();
  *freedKB = behaviour_.freesKB;
  return S_OK;
}

ZrCOM::ComPtr<FakeCubeManager> MakeFakeManager(FakeManagerBehaviour behaviour) {
  return ZrCOM::ComPtr<FakeCubeManager>(new FakeCubeManager(std::move(behaviour)));
}

struct ScopedFakeManagerFactory::State {
  mutable std::mutex mutex;
  FakeManagerBehaviour behaviour;
  std::vector<ZrCOM::ComPtr<FakeCubeManager>> created;
};

ScopedFakeManagerFactory::ScopedFakeManagerFactory(FakeManagerBehaviour behaviour)
    : state_(std::make_shared<State>()) {
  state_->behaviour = std::move(behaviour);
  // Capturing the shared_ptr by value, not `this`, keeps State alive for as long as a copy of the
  // factory exists.
  previous_ = SetCubeManagerFactory([state = state_](ICubeManager** manager) {
    std::lock_guard<std::mutex> hold(state->mutex);
    ZrCOM::ComPtr<FakeCubeManager> made = MakeFakeManager(state->behaviour);
    // Three references exist before the return: `made`, this entry and the caller's. `made` drops
    // its own at the end, leaving two.
    state->created.push_back(made);
    made->AddRef();  // the caller's reference
    *manager = made.Get();
    return S_OK;
  });
}

// Nested scopes must end in reverse order, since each puts back the factory it found.
ScopedFakeManagerFactory::~ScopedFakeManagerFactory() { SetCubeManagerFactory(std::move(previous_)); }

std::vector<ZrCOM::ComPtr<FakeCubeManager>> ScopedFakeManagerFactory::Created() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->created;
}

void ScopedFakeManagerFactory::SetBehaviour(FakeManagerBehaviour behaviour) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->behaviour = std::move(behaviour);
}

}  // namespace ComponentTest
