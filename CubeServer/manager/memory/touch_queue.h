// TouchQueue: a bounded queue into which any number of threads put references
// without taking a lock, emptied by one thread at a time (the holder of the
// owner's lock) in the order they were put.
//
// Each cell carries a sequence number: a putter claims the cell at the tail by
// advancing the tail, fills it and publishes it by the cell's sequence; the
// taker reads the cells up to the tail it saw, waiting for one that is
// claimed but not yet filled, so a put that finished before the take began is
// always taken. A put finds the queue full when the taker has not yet freed
// the cell one lap behind; it then puts nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "CubeServer/include/smart_ptr_i.h"

template <class T, size_t Capacity>
class TouchQueue {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

 public:
  TouchQueue() {
    for (size_t i = 0; i < Capacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
  ~TouchQueue() {
    std::vector<ZrBase::SmartPtrI<T>> left;
    TakeAll(left);
  }
  TouchQueue(const TouchQueue&) = delete;
  TouchQueue& operator=(const TouchQueue&) = delete;

  // Puts a new reference to `object` (not null); false when the queue is
  // full, and then nothing is put.
  bool TryPut(T* object) {
    size_t position = tail_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
      cell = &cells_[position & (Capacity - 1)];
      const size_t sequence = cell->sequence.load(std::memory_order_acquire);
      const auto lag = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position);
      if (lag == 0) {
        if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
      } else if (lag < 0) {
        return false;
      } else {
        position = tail_.load(std::memory_order_relaxed);
      }
    }
    object->AddRef();
    cell->object = object;
    cell->sequence.store(position + 1, std::memory_order_release);
    return true;
  }

  // Hands `take` (a callable taking ZrBase::SmartPtrI<T>) every reference put
  // before the call, in the order they were put. One taker at a time.
  template <class Take>
  void TakeEach(Take take) {
    const size_t end = tail_.load(std::memory_order_acquire);
    for (size_t head = head_.load(std::memory_order_relaxed); head != end; ++head) {
      Cell& cell = cells_[head & (Capacity - 1)];
      // A putter between its claim and its fill is a few instructions away.
      while (cell.sequence.load(std::memory_order_acquire) != head + 1) std::this_thread::yield();
      T* object = cell.object;
      cell.object = nullptr;
      cell.sequence.store(head + Capacity, std::memory_order_release);
      head_.store(head + 1, std::memory_order_relaxed);
      take(ZrBase::AttachPtr(object));
    }
  }

  // Appends every reference put before the call to `taken`, in order.
  void TakeAll(std::vector<ZrBase::SmartPtrI<T>>& taken) {
    TakeEach([&taken](ZrBase::SmartPtrI<T> object) { taken.push_back(std::move(object)); });
  }

  // How many references wait, as seen at this moment by this thread.
  size_t Waiting() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_relaxed);
    return tail > head ? tail - head : 0;
  }

 private:
  // A line each: putters on other threads fill neighbouring cells at once.
  struct alignas(64) Cell {
    std::atomic<size_t> sequence{0};
    T* object = nullptr;
  };

  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) Cell cells_[Capacity];
};
