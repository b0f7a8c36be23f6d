// The job class of the processing-unit library. A job derives from
// CLYREvaluation, implements Execute (operation 11) and is handed to the host's
// evaluation unit service, which runs it on one of its threads. A job that is
// cancelled before it starts is not executed; its result stays as it was.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

// Operations in slot order, IUnknown's three counted as 0 to 2.
struct ICLYREvaluation : IUnknown {
  COM_INTERFACE_IID(ICLYREvaluation, "2A6C83F1-5D0B-4E87-9C3E-71B0F4D6A2E5");

  virtual HRESULT get_ExecutionID(LONG* id) = 0;         // 3
  virtual HRESULT put_ExecutionID(LONG id) = 0;          // 4
  virtual HRESULT get_ExecutionType(LONG* type) = 0;     // 5
  virtual HRESULT put_ExecutionType(LONG type) = 0;      // 6
  virtual HRESULT get_EvaluationID(LONG* id) = 0;        // 7
  virtual HRESULT put_EvaluationID(LONG id) = 0;         // 8
  virtual HRESULT get_Priority(LONG* priority) = 0;      // 9
  virtual HRESULT put_Priority(LONG priority) = 0;       // 10
  virtual HRESULT Execute() = 0;                         // 11
  virtual HRESULT get_ResultCode(HRESULT* code) = 0;     // 12
  virtual HRESULT put_ResultCode(HRESULT code) = 0;      // 13
  virtual HRESULT Cancel() = 0;                          // 14
  // 1 when the job was cancelled, else 0.
  virtual HRESULT Is_Canceled(LONG* cancelled) = 0;      // 15
  // (execution id, evaluation id, execution type, reserved 0).
  virtual HRESULT Init(LONG executionId, LONG evaluationId, LONG executionType, LONG reserved) = 0;  // 16
};

// Reference-counted base of every job: keeps the ids, the priority, the result
// code and the cancellation state. Created with a reference count of 0; the
// creator takes the first reference. Every member is safe to call from any
// thread, since the service's threads read what the creator's thread wrote.
class CLYREvaluation : public ICLYREvaluation {
 public:
  CLYREvaluation() = default;
  CLYREvaluation(const CLYREvaluation&) = delete;
  CLYREvaluation& operator=(const CLYREvaluation&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT get_ExecutionID(LONG* id) override;
  HRESULT put_ExecutionID(LONG id) override;
  HRESULT get_ExecutionType(LONG* type) override;
  HRESULT put_ExecutionType(LONG type) override;
  HRESULT get_EvaluationID(LONG* id) override;
  HRESULT put_EvaluationID(LONG id) override;
  HRESULT get_Priority(LONG* priority) override;
  HRESULT put_Priority(LONG priority) override;
  HRESULT get_ResultCode(HRESULT* code) override;
  HRESULT put_ResultCode(HRESULT code) override;
  HRESULT Cancel() override;
  HRESULT Is_Canceled(LONG* cancelled) override;
  HRESULT Init(LONG executionId, LONG evaluationId, LONG executionType, LONG reserved) override;

  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }

 protected:
  virtual ~CLYREvaluation() = default;

 private:
  std::atomic<ULONG> references_{0};
  std::atomic<LONG> executionId_{0};
  std::atomic<LONG> executionType_{0};
  std::atomic<LONG> evaluationId_{0};
  std::atomic<LONG> priority_{0};
  std::atomic<HRESULT> resultCode_{S_OK};
  std::atomic<bool> cancelled_{false};
};
