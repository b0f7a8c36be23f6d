// The report-instance holders of a cube instance: each holds one report
// instance with one reference and keeps it linked to its owning cube (the
// report instance's operation 336), so the report instance can reach the
// cube's object files. Setting a holder unlinks and releases what it held
// and links the new one; moving takes another holder's report instance over
// without a new reference. Destroying a holder releases without unlinking
// (the owner empties its holders first).
#pragma once

#include <atomic>

#include "CubeServer/include/host/report_instance.h"
#include "platform/com/com_ptr.h"

class CLYRCubeInst;
struct ICLYRReportInstance;

class CLYRReportInstanceHolder {
 public:
  CLYRReportInstanceHolder() = default;
  CLYRReportInstanceHolder(const CLYRReportInstanceHolder&) = delete;
  CLYRReportInstanceHolder& operator=(const CLYRReportInstanceHolder&) = delete;
  virtual ~CLYRReportInstanceHolder();

  // Holds `reportInstance` (null: none) for `owner`. Nothing happens when it
  // is the one held already.
  virtual void Set(ICLYRReportInstance* reportInstance, CLYRCubeInst* owner);
  // Unlinks and releases what this holder held, then takes `other`'s report
  // instance (which becomes empty) and links it to `newOwner`.
  void MoveFrom(CLYRReportInstanceHolder& other, CLYRCubeInst* newOwner);

  // The held report instance without a reference; callers hold the owner's
  // object lock or only compare the pointer.
  ICLYRReportInstance* Get() const { return raw_.load(std::memory_order_acquire); }
  ZrCOM::ComPtr<ICLYRReportInstance> GetRef() const { return held_; }

 private:
  void Replace(ZrCOM::ComPtr<ICLYRReportInstance> next, CLYRCubeInst* owner);

  ZrCOM::ComPtr<ICLYRReportInstance> held_;
  // The same pointer for readers that may not take the owner's lock (the
  // object store's token test).
  std::atomic<ICLYRReportInstance*> raw_{nullptr};
};

// The same, with the set taking the owner's object lock.
class CLYRReportInstanceHolderWithLock : public CLYRReportInstanceHolder {
 public:
  void Set(ICLYRReportInstance* reportInstance, CLYRCubeInst* owner) override;
};
