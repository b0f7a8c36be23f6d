/*
 * Implements the reference count and the property slots of a job, leaving Execute to the derived
 * class. Each property is an atomic of its own, stored with release and loaded with acquire, so a
 * thread that reads a value also sees what the writer did before storing it. Init is three
 * separate stores, so it should finish before the job is handed to another thread.
 */
#include "platform/pu/evaluation.h"

HRESULT CLYREvaluation::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_OF<ICLYREvaluation>()) {
    *object = static_cast<ICLYREvaluation*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Relaxed is enough, as taking a reference publishes no data.
ULONG CLYREvaluation::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CLYREvaluation::Release() {
  // Release publishes this thread's writes and acquire shows them to whichever thread deletes the
  // job. A count of 1 gives left == 0; `left` is a local, so it can be returned after the delete.
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

namespace {
template <class T>
HRESULT Read(const std::atomic<T>& field, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = field.load(std::memory_order_acquire);
  return S_OK;
}
}  // namespace

HRESULT CLYREvaluation::get_ExecutionID(LONG* id) { return Read(executionId_, id); }
HRESULT CLYREvaluation::put_ExecutionID(LONG id) {
  executionId_.store(id, std::memory_order_release);
  return S_OK;
}
HRESULT CLYREvaluation::get_ExecutionType(LONG* type) { return Read(executionType_, type); }
HRESULT CLYREvaluation::put_ExecutionType(LONG type) {
  executionType_.store(type, std::memory_order_release);
  return S_OK;
}
HRESULT CLYREvaluation::get_EvaluationID(LONG* id) { return Read(evaluationId_, id); }
HRESULT CLYREvaluation::put_EvaluationID(LONG id) {
  evaluationId_.store(id, std::memory_order_release);
  return S_OK;
}
HRESULT CLYREvaluation::get_Priority(LONG* priority) { return Read(priority_, priority); }
HRESULT CLYREvaluation::put_Priority(LONG priority) {
  priority_.store(priority, std::memory_order_release);
  return S_OK;
}
HRESULT CLYREvaluation::get_ResultCode(HRESULT* code) { return Read(resultCode_, code); }
HRESULT CLYREvaluation::put_ResultCode(HRESULT code) {
  resultCode_.store(code, std::memory_order_release);
  return S_OK;
}
// Only sets a flag, which no method here clears. A running Execute is not interrupted; it has to
// poll IsCancelled itself.
HRESULT CLYREvaluation::Cancel() {
  cancelled_.store(true, std::memory_order_release);
  return S_OK;
}
HRESULT CLYREvaluation::Is_Canceled(LONG* cancelled) {
  if (cancelled == nullptr) return E_POINTER;
  *cancelled = IsCancelled() ? 1 : 0;
  return S_OK;
}
// Leaves the priority, the result code and a cancellation that was already requested unchanged.
HRESULT CLYREvaluation::Init(LONG executionId, LONG evaluationId, LONG executionType, LONG /*reserved*/) {
  put_ExecutionID(executionId);
  put_EvaluationID(evaluationId);
  put_ExecutionType(executionType);
  return S_OK;
}
