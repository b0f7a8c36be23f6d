// ZrCOM::ComPtr: holds one reference to a COM interface.
//
//   ComPtr<IThing> thing;                       // empty
//   source->GetThing(thing.Receive());          // takes over the reference the call gives
//   ComPtr<IOther> other;
//   thing.As(&other);                           // QueryInterface by the interface's IID
//   return thing.CopyTo(out);                   // hands out a new reference
#pragma once

#include <cstddef>
#include <utility>

#include "platform/com/unknown.h"

namespace ZrCOM {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Adds a reference to `object`.
  explicit ComPtr(T* object) noexcept : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }

  // Takes over a reference the caller holds.
  static ComPtr Attach(T* object) noexcept {
    ComPtr result;
    result.object_ = object;
    return result;
  }
  // Hands the held reference to the caller.
  T* Detach() noexcept { return std::exchange(object_, nullptr); }
  void Reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  // Out-parameter slot: releases what is held first.
  T** Receive() noexcept {
    Reset();
    return &object_;
  }
  void Swap(ComPtr& other) noexcept { std::swap(object_, other.object_); }

  // *out = the object with one reference added (null when empty); E_POINTER for a null out.
  HRESULT CopyTo(T** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    *out = object_;
    if (object_ != nullptr) object_->AddRef();
    return S_OK;
  }
  template <class Interface>
  HRESULT As(ComPtr<Interface>* out) const noexcept {
    if (out == nullptr) return E_POINTER;
    if (object_ == nullptr) {
      out->Reset();
      return E_POINTER;
    }
    return object_->QueryInterface(IID_OF<Interface>(), reinterpret_cast<void**>(out->Receive()));
  }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace ZrCOM
