// ZrBase::SmartPtrI: an intrusive pointer to an object with AddRef and
// Release (a ZrBase::ReferenceCounted or any COM-style interface).
//
//   SmartPtrI<T> p(raw);          // adds a reference
//   p.Attach(created);            // takes over a reference the caller holds
//   T* out = p.Detach();          // hands the held reference to the caller
//   host->GetThing(p.Receive());  // out-parameter: p is emptied first and
//                                 // takes over the reference the call gives
//
// Replacing the held object always references the new one before the old one
// is released, so `p = p->child` is safe when p held the only reference to
// the parent. The holder itself is not thread-safe; the reference counts are.
#pragma once

#include <cstddef>
#include <utility>

namespace ZrBase {

template <class T>
class SmartPtrI {
 public:
  SmartPtrI() noexcept = default;
  SmartPtrI(std::nullptr_t) noexcept {}
  explicit SmartPtrI(T* object) noexcept : object_(object) { AddRefOf(object_); }
  SmartPtrI(const SmartPtrI& other) noexcept : SmartPtrI(other.object_) {}
  SmartPtrI(SmartPtrI&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
  SmartPtrI(const SmartPtrI<U>& other) noexcept : SmartPtrI(other.Get()) {}
  ~SmartPtrI() { Reset(); }

  SmartPtrI& operator=(const SmartPtrI& other) noexcept {
    Assign(other.object_);
    return *this;
  }
  SmartPtrI& operator=(SmartPtrI&& other) noexcept {
    if (this != &other) Replace(std::exchange(other.object_, nullptr));
    return *this;
  }
  SmartPtrI& operator=(T* object) noexcept {
    Assign(object);
    return *this;
  }
  SmartPtrI& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  // Stores the object without adding a reference: the holder takes over one
  // that the caller already holds. The old object is released afterwards.
  void Attach(T* object) noexcept { Replace(object); }
  // Empties the holder and hands its reference to the caller.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(object_, nullptr); }
  // Empties the holder (holder first, then the release).
  void Reset() noexcept { Replace(nullptr); }

  // For an out-parameter that gives a new reference: empties the holder and
  // returns the address of its pointer.
  [[nodiscard]] T** Receive() noexcept {
    Reset();
    return &object_;
  }
  // Hands out the object with a new reference (null out: nothing done).
  void CopyTo(T** out) const noexcept {
    if (out == nullptr) return;
    AddRefOf(object_);
    *out = object_;
  }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  friend bool operator==(const SmartPtrI& a, const SmartPtrI& b) noexcept { return a.object_ == b.object_; }
  friend bool operator==(const SmartPtrI& a, std::nullptr_t) noexcept { return a.object_ == nullptr; }

 private:
  static void AddRefOf(T* object) noexcept {
    if (object != nullptr) object->AddRef();
  }

  void Assign(T* object) noexcept {
    if (object == object_) return;
    AddRefOf(object);
    Replace(object);
  }

  // Stores `object` (its reference already counted), then releases the old one.
  void Replace(T* object) noexcept {
    T* old = std::exchange(object_, object);
    if (old != nullptr) old->Release();
  }

  T* object_ = nullptr;
};

// A holder that takes over the caller's reference: AttachPtr(created).
template <class T>
SmartPtrI<T> AttachPtr(T* object) noexcept {
  SmartPtrI<T> holder;
  holder.Attach(object);
  return holder;
}

}  // namespace ZrBase
