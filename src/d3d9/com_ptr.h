// The one owner of a reference-counted Direct3D object: Release runs exactly
// once, when the holder lets go. Every reference the library keeps, however
// long, lives in a ComPtr; where several must go in a set order, their owner
// resets them one by one in that order.
#pragma once

#include <cstddef>
#include <utility>

namespace nerro::d3d9 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Adopts one reference already held by the caller (what a Create or Get
  // call hands out).
  explicit ComPtr(T* object) : object_(object) {}
  // Takes a reference of its own to an object the caller only borrows.
  static ComPtr retain(T* object) {
    if (object != nullptr) object->AddRef();
    return ComPtr(object);
  }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // Copy-and-swap: the new object is held before the old one is released,
  // so assigning a pointer to the object already held is safe.
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.object_ == nullptr; }

  // Releases what is held and hands out the slot for an out-pointer.
  T** put() {
    reset();
    return &object_;
  }
  // Gives the reference to the caller.
  T* detach() { return std::exchange(object_, nullptr); }
  // Releases what is held (if anything); the slot is empty afterwards.
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }

 private:
  T* object_ = nullptr;
};

}  // namespace nerro::d3d9
