/*
 * Wraps a T pointer so that g_object_unref runs when the wrapper is destroyed, reset, or assigned
 * by move. The constructor adopts the caller's reference without adding one.
 */
#pragma once
// Owns one reference of a GObject; drops it on destruction. Move-only.

#include <glib-object.h>

#include <utility>

namespace ost::feedback_ui {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* object) : object_(object) {}  // takes the reference
  ~GObjectPtr() { reset(); }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    // Self-move is skipped, because reset would otherwise unref the very object it then keeps.
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset(T* object = nullptr) {
    if (object_) g_object_unref(object_);
    object_ = object;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace ost::feedback_ui
