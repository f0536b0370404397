// SPDX-License-Identifier: MIT
// C++ convenience layer over ostrelle_parent.h: a move-only owner of the
// companion handle.
#ifndef OSTRELLE_PARENT_HPP
#define OSTRELLE_PARENT_HPP

#include <ostrelle_parent.h>

#include <utility>

namespace ostrelle {

class Companion {
 public:
  // Starts the companion; check valid() or error() afterwards.
  explicit Companion(const char* path = nullptr) { error_ = ost_companion_start(path, &handle_); }
  ~Companion() { ost_companion_release(handle_); }
  Companion(Companion&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), error_(other.error_) {}
  Companion& operator=(Companion&& other) noexcept {
    if (this != &other) {
      ost_companion_release(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
      error_ = other.error_;
    }
    return *this;
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // The errno value of a failed start, else 0.
  int error() const { return error_; }
  // True when the byte was written.
  bool send(ost_command command) { return ost_companion_send(handle_, command) == 0; }
  bool running() { return handle_ && ost_companion_running(handle_) == 1; }
  pid_t pid() const { return handle_ ? ost_companion_pid(handle_) : -1; }
  // ost_companion_catch_crashes: 0 or an errno value.
  int catchCrashes() { return ost_companion_catch_crashes(handle_); }

 private:
  ost_companion* handle_ = nullptr;
  int error_ = 0;
};

}  // namespace ostrelle

#endif  // OSTRELLE_PARENT_HPP
