// OwningPtrVector: a vector whose cells each own one reference to an object
// (or, in the GUID form, one GUID). Add references the object it is given,
// Clear and the destructor release every cell, SetSize grows by cells
// referencing one value or shrinks by releasing the trailing cells.
// Used by one thread at a time or under the lock of the structure holding it.
#pragma once

#include <cstddef>
#include <vector>

#include "CubeServer/include/smart_ptr_i.h"
#include "platform/com/guid.h"

template <class T>
class OwningPtrVector {
 public:
  OwningPtrVector() = default;
  OwningPtrVector(const OwningPtrVector&) = delete;
  OwningPtrVector& operator=(const OwningPtrVector&) = delete;
  OwningPtrVector(OwningPtrVector&&) noexcept = default;
  OwningPtrVector& operator=(OwningPtrVector&&) noexcept = default;

  // Appends a cell holding a new reference to `object` (null allowed).
  void Add(T* object) { cells_.emplace_back(object); }
  void Add(const ZrBase::SmartPtrI<T>& object) { cells_.push_back(object); }
  // Releases every cell's object and leaves the vector empty.
  void Clear() noexcept { cells_.clear(); }
  // Grows with cells referencing `value`, or releases the trailing cells.
  // `value` is taken by value and released on return.
  void SetSize(size_t count, ZrBase::SmartPtrI<T> value) { cells_.resize(count, value); }
  void Reserve(size_t count) { cells_.reserve(count); }

  size_t Size() const noexcept { return cells_.size(); }
  bool Empty() const noexcept { return cells_.empty(); }
  // The object of a cell, without a new reference.
  T* operator[](size_t index) const noexcept { return cells_[index].Get(); }
  const ZrBase::SmartPtrI<T>& Cell(size_t index) const noexcept { return cells_[index]; }

  auto begin() const noexcept { return cells_.begin(); }
  auto end() const noexcept { return cells_.end(); }

 private:
  std::vector<ZrBase::SmartPtrI<T>> cells_;
};

// The GUID form: each cell holds one GUID.
template <>
class OwningPtrVector<GUID> {
 public:
  void Add(const GUID& id) { cells_.push_back(id); }
  void Clear() noexcept { cells_.clear(); }
  void SetSize(size_t count, const GUID& value) { cells_.resize(count, value); }
  void Reserve(size_t count) { cells_.reserve(count); }

  size_t Size() const noexcept { return cells_.size(); }
  bool Empty() const noexcept { return cells_.empty(); }
  const GUID& operator[](size_t index) const noexcept { return cells_[index]; }
  // The ids as one contiguous array (for calls that take count and array).
  const GUID* Data() const noexcept { return cells_.data(); }

  auto begin() const noexcept { return cells_.begin(); }
  auto end() const noexcept { return cells_.end(); }

 private:
  std::vector<GUID> cells_;
};
