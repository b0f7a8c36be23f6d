// Sole and shared owners of objects that are not reference counted.
//
// ZrBase::StrongPtr<T, Deleter>: sole owner; deletes its object through the
// deleter (by default the object's virtual deleting destructor) when it goes
// or is reset. ZrBase::StrongArrayPtr<T>: the same for an array made with
// array new. Objects of the platform libraries that are destroyed by an
// operation of their own are held with that operation as the deleter:
//   struct CloseStream { void operator()(Stream* s) const { s->Close(); } };
//   ZrBase::StrongPtr<Stream, CloseStream> stream(OpenStream());
#pragma once

#include <cstddef>
#include <utility>

namespace ZrBase {

// The default deleter: plain delete.
struct DeleteC {
  template <class T>
  void operator()(T* object) const noexcept {
    delete object;
  }
};

struct DeleteArrayC {
  template <class T>
  void operator()(T* array) const noexcept {
    delete[] array;
  }
};

template <class T, class Deleter = DeleteC>
class StrongPtr {
 public:
  StrongPtr() noexcept = default;
  explicit StrongPtr(T* object) noexcept : object_(object) {}
  StrongPtr(StrongPtr&& other) noexcept : object_(other.Detach()) {}
  StrongPtr& operator=(StrongPtr&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  StrongPtr(const StrongPtr&) = delete;
  StrongPtr& operator=(const StrongPtr&) = delete;
  ~StrongPtr() { Reset(); }

  // Deletes the held object (the holder is emptied first) and takes `object`.
  void Reset(T* object = nullptr) noexcept {
    T* old = std::exchange(object_, object);
    if (old != nullptr) Deleter{}(old);
  }
  [[nodiscard]] T* Detach() noexcept { return std::exchange(object_, nullptr); }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

template <class T>
class StrongArrayPtr {
 public:
  StrongArrayPtr() noexcept = default;
  explicit StrongArrayPtr(T* array) noexcept : holder_(array) {}
  // An array of `count` value-initialised elements.
  static StrongArrayPtr Make(size_t count) { return StrongArrayPtr(new T[count]()); }

  void Reset(T* array = nullptr) noexcept { holder_.Reset(array); }
  [[nodiscard]] T* Detach() noexcept { return holder_.Detach(); }
  T* Get() const noexcept { return holder_.Get(); }
  T& operator[](size_t index) const noexcept { return holder_.Get()[index]; }
  explicit operator bool() const noexcept { return static_cast<bool>(holder_); }

 private:
  StrongPtr<T, DeleteArrayC> holder_;
};

}  // namespace ZrBase
