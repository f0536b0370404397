// SPDX-License-Identifier: MIT
#pragma once
// The watch on the parent process's exit, through the kernel.

#include <memory>

#include "app/crash_decision.h"
#include "platform/files.h"

namespace ost {

class ParentWatch {
 public:
  // Arms a one-shot watch on the parent. Nothing when the process has no
  // real parent (its parent id is below 2), the watch cannot be made (the
  // parent is already gone), or the parent changed while arming (it died and
  // the process was re-parented).
  static std::unique_ptr<ParentWatch> Arm();

  // Arms the watch on the process behind `handle`: a pidfd on the process
  // that started this one, which it passed down so that the watch never
  // lands on a process that adopted this one. Nothing when `handle` is not a
  // pidfd, or when it names a live process other than this one's parent.
  // The handle is made close-on-exec, so nothing this process starts
  // inherits it. That process may have ended already, and even been reaped
  // by whoever adopted it; Wait() then returns at once with its status
  // (from the pidfd once reaped, kernel 6.15 and later).
  static std::unique_ptr<ParentWatch> ArmOnHandle(ScopedFd handle);

  // Blocks until the parent has exited, then closes the watch. A signal that
  // interrupts the wait does not end it. The status comes from the reap, or
  // from /proc while the parent is a zombie; when /proc hides it from this
  // process (a parent started from a setuid program), only the reap gives
  // it, and the wait for that lasts up to 10 seconds. The result has the
  // shape the crash decision takes: count 1 with kExitStatusFlag and the
  // parent's wait status (signals in the report numbering) when the status
  // could be read; count 1 without the flag when it could not; -1 when the
  // wait failed. Call once, from a background thread.
  ExitEvent Wait();

  // The watched process's id: -1 when it had been reaped before the watch
  // was armed on its handle.
  int pid() const { return pid_; }

 private:
  ParentWatch(int pid, ScopedFd fd) : pid_(pid), fd_(std::move(fd)) {}
  int pid_;
  ScopedFd fd_;
};

}  // namespace ost
