// SPDX-License-Identifier: MIT
#pragma once
// A read source on a file descriptor: its handler runs on the main thread
// each time the descriptor is readable or has reached end of file (or
// error). The handler does its own reading. After cancel() it never runs
// again.

#include <functional>
#include <memory>

namespace ost {

class ReadSource {
 public:
  // Watches `fd` (not owned) on the default main context; starts at once.
  static std::unique_ptr<ReadSource> Create(int fd, std::function<void()> handler);
  ~ReadSource();
  ReadSource(const ReadSource&) = delete;
  ReadSource& operator=(const ReadSource&) = delete;

  // Main thread only. Safe to call from inside the handler and more than once.
  void cancel();
  bool cancelled() const { return id_ == 0; }

 private:
  ReadSource(std::function<void()> handler) : handler_(std::move(handler)) {}
  static int Dispatch(int fd, unsigned condition, void* self);
  std::function<void()> handler_;
  unsigned id_ = 0;
};

// Before GLib opens any descriptor: if descriptor 0 (or 1, 2) is closed,
// put /dev/null there, so that no other file lands on it and is taken for
// standard input.
void ReserveStandardDescriptors();

}  // namespace ost
