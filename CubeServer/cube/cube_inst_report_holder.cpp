/*
 * Swaps the report instance a holder owns and keeps that instance's link to its cube in step. Set
 * and MoveFrom both end in Replace, which updates the counted pointer and its atomic copy before
 * it touches the links. The locking variant wraps the same Set in the owner's object lock, while
 * MoveFrom takes no lock itself.
 */
#include "CubeServer/cube/cube_inst_report_holder.h"

#include <utility>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/host/report_instance.h"

CLYRReportInstanceHolder::~CLYRReportInstanceHolder() = default;

void CLYRReportInstanceHolder::Replace(ZrCOM::ComPtr<ICLYRReportInstance> next, CLYRCubeInst* owner) {
  // The local reference keeps the old instance alive until it has been unlinked below.
  ZrCOM::ComPtr<ICLYRReportInstance> previous = std::move(held_);
  held_ = std::move(next);
  raw_.store(held_.Get(), std::memory_order_release);
  // The link is the host's business; its result changes nothing here.
  if (previous) previous->SetOwningCubeInstance(nullptr);
  if (held_ && owner != nullptr) held_->SetOwningCubeInstance(owner->AsCubeInst());
}

void CLYRReportInstanceHolder::Set(ICLYRReportInstance* reportInstance, CLYRCubeInst* owner) {
  if (reportInstance == held_.Get()) return;
  Replace(ZrCOM::ComPtr<ICLYRReportInstance>(reportInstance), owner);
}

void CLYRReportInstanceHolder::MoveFrom(CLYRReportInstanceHolder& other, CLYRCubeInst* newOwner) {
  if (&other == this) return;
  ZrCOM::ComPtr<ICLYRReportInstance> taken = std::move(other.held_);
  other.raw_.store(nullptr, std::memory_order_release);
  Replace(std::move(taken), newOwner);
}

void CLYRReportInstanceHolderWithLock::Set(ICLYRReportInstance* reportInstance, CLYRCubeInst* owner) {
  // Without an owner there is no object lock to take.
  if (owner == nullptr) {
    CLYRReportInstanceHolder::Set(reportInstance, owner);
    return;
  }
  ZrSynch::CriticalSection::SmartLock guard(owner->GetObjectLock());
  CLYRReportInstanceHolder::Set(reportInstance, owner);
}
