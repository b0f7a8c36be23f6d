// Memory contracts: named accounts under which an operation reserves the
// memory it is about to use, so that a process-wide manager can refuse work
// that would not fit. A reservation is given back when the memory is freed.
//
//   auto contract = ZrContractMgr::ContractManagerInstance().CreateContract(u"cube instance");
//   ZrBase::MemoryRequest request(contract, bytes);
//   if (!request.Granted()) return E_OUTOFMEMORY;   // given back at scope exit
//
// Tests make every request fail with ZrContractMgr::ScopedRefusal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ZrBase {

class MemoryContract {
 public:
  explicit MemoryContract(std::u16string name);
  MemoryContract(const MemoryContract&) = delete;
  MemoryContract& operator=(const MemoryContract&) = delete;
  ~MemoryContract();

  const std::u16string& GetName() const { return name_; }
  // Reserves `bytes`; false (nothing reserved) when the manager refuses.
  [[nodiscard]] bool Request(uint64_t bytes);
  // Gives back part of what Request reserved.
  void GiveBack(uint64_t bytes);
  uint64_t GetReserved() const { return reserved_.load(std::memory_order_relaxed); }

 private:
  std::u16string name_;
  std::atomic<uint64_t> reserved_{0};
};

// One reservation, given back when the object goes. A null contract grants
// every request without accounting.
class MemoryRequest {
 public:
  MemoryRequest(std::shared_ptr<MemoryContract> contract, uint64_t bytes);
  MemoryRequest(const MemoryRequest&) = delete;
  MemoryRequest& operator=(const MemoryRequest&) = delete;
  ~MemoryRequest();

  bool Granted() const { return granted_; }

 private:
  std::shared_ptr<MemoryContract> contract_;
  uint64_t bytes_;
  bool granted_;
};

}  // namespace ZrBase

namespace ZrContractMgr {

class ContractManager {
 public:
  std::shared_ptr<ZrBase::MemoryContract> CreateContract(std::u16string name);

  // Bytes reserved under all contracts together.
  uint64_t GetReserved() const { return reserved_.load(std::memory_order_relaxed); }
  bool RefusesAll() const { return refuseAll_.load(std::memory_order_relaxed); }
  void SetRefuseAll(bool refuse) { refuseAll_.store(refuse, std::memory_order_relaxed); }

 private:
  friend class ZrBase::MemoryContract;
  std::atomic<uint64_t> reserved_{0};
  std::atomic<bool> refuseAll_{false};
};

// The process's contract manager.
ContractManager& ContractManagerInstance();

// While it lives, every request under every contract is refused (tests).
class ScopedRefusal {
 public:
  ScopedRefusal();
  ScopedRefusal(const ScopedRefusal&) = delete;
  ScopedRefusal& operator=(const ScopedRefusal&) = delete;
  ~ScopedRefusal();

 private:
  bool previous_;
};

}  // namespace ZrContractMgr
