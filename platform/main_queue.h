// SPDX-License-Identifier: MIT
#pragma once
// The main queue: tasks run on the thread that runs the GLib default main
// context (the main thread), strictly in the order they were queued, and
// never inside the caller, even when the caller is the main thread.

#include <chrono>
#include <functional>

namespace ost {

// Queues `task`. Any thread may call. Tasks queued before the loop runs wait
// for it.
void MainQueueAsync(std::function<void()> task);

// Owns a GLib timer source on the default main context; removes it on
// destruction. Move-only. Create and destroy on the main thread.
class Timer {
 public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(Timer&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Runs `task` once, `delay` from now (never earlier).
  static Timer After(std::chrono::milliseconds delay, std::function<void()> task);
  // Runs `task` every `interval`, first `interval` from now.
  static Timer Every(std::chrono::milliseconds interval, std::function<void()> task);

  void cancel();
  // Lets the source run on without an owner (a one-shot source ends itself).
  void detach() { id_ = 0; }
  bool active() const { return id_ != 0; }

 private:
  explicit Timer(unsigned id) : id_(id) {}
  unsigned id_ = 0;
};

}  // namespace ost
