/*
 * Counts reserved bytes twice, per contract and in the manager's total. MemoryRequest reserves
 * through Request when built and returns the same bytes through GiveBack when destroyed. Request
 * compares no byte limit: only the manager's refusal flag decides. The counters are relaxed
 * atomics updated one after the other, so a reader may briefly see them disagree.
 */
#include "platform/contract/memory_contract.h"

#include <utility>

namespace ZrBase {

MemoryContract::MemoryContract(std::u16string name) : name_(std::move(name)) {}

MemoryContract::~MemoryContract() {
  // Whatever a holder forgot to give back leaves the manager's total with us.
  ZrContractMgr::ContractManagerInstance().reserved_.fetch_sub(GetReserved(), std::memory_order_relaxed);
}

bool MemoryContract::Request(uint64_t bytes) {
  auto& manager = ZrContractMgr::ContractManagerInstance();
  if (manager.RefusesAll()) return false;
  reserved_.fetch_add(bytes, std::memory_order_relaxed);
  manager.reserved_.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void MemoryContract::GiveBack(uint64_t bytes) {
  // Never below zero, even for a holder that gives back more than it took.
  uint64_t current = reserved_.load(std::memory_order_relaxed);
  uint64_t taken = 0;
  do {
    // With 100 reserved, giving back 150 takes 100. A failed exchange reloads `current`, so the
    // amount is worked out again.
    taken = bytes < current ? bytes : current;
  } while (!reserved_.compare_exchange_weak(current, current - taken, std::memory_order_relaxed));
  ZrContractMgr::ContractManagerInstance().reserved_.fetch_sub(taken, std::memory_order_relaxed);
}

MemoryRequest::MemoryRequest(std::shared_ptr<MemoryContract> contract, uint64_t bytes)
    : contract_(std::move(contract)), bytes_(bytes), granted_(!contract_ || contract_->Request(bytes)) {}

MemoryRequest::~MemoryRequest() {
  // A refused request reserved nothing, so it must not give anything back.
  if (contract_ && granted_) contract_->GiveBack(bytes_);
}

}  // namespace ZrBase

namespace ZrContractMgr {

std::shared_ptr<ZrBase::MemoryContract> ContractManager::CreateContract(std::u16string name) {
  return std::make_shared<ZrBase::MemoryContract>(std::move(name));
}

ContractManager& ContractManagerInstance() {
  static ContractManager manager;
  return manager;
}

ScopedRefusal::ScopedRefusal() : previous_(ContractManagerInstance().RefusesAll()) {
  ContractManagerInstance().SetRefuseAll(true);
}

// Restoring the earlier flag instead of false lets an inner scope end without lifting the outer
// refusal.
ScopedRefusal::~ScopedRefusal() { ContractManagerInstance().SetRefuseAll(previous_); }

}  // namespace ZrContractMgr
