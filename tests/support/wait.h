// SPDX-License-Identifier: MIT
#pragma once
// Waiting with a time limit, the one way every test and benchmark does it:
// for a child process to end, for a condition to hold, and for the GLib
// main loop to bring something about. Each gives up after its timeout, so
// that a test fails rather than hangs.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

namespace ost::test {

// The outcome of a child: exited with a code, or killed by a signal.
struct ExitStatus {
  bool exited = false;
  int code = 0;    // exit code when exited
  int signal = 0;  // terminating signal otherwise

  bool exitedWith(int expected) const { return exited && code == expected; }
  bool killedBy(int expected) const { return !exited && signal == expected; }
};

// Waits up to `timeout` for `pid` to end and reaps it; nothing on timeout.
// A process that is not (yet) the caller's child, such as an orphan the
// test adopts as subreaper once its parent ends, is waited for all the same.
std::optional<ExitStatus> WaitForExit(pid_t pid, std::chrono::milliseconds timeout);

// Kills `pid` with SIGKILL and reaps it (waiting at most 5 s).
void KillAndReap(pid_t pid);

// "exit 3", "signal 9", or "still running" for test messages.
std::ostream& operator<<(std::ostream& out, const std::optional<ExitStatus>& status);

// Polls `condition` every 10 ms for up to `timeout`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Runs the GLib default main context until `done` holds or `timeout` passes;
// returns `done()`. The loop sleeps until something happens; a 10 ms tick
// wakes it to look at `done` and the clock, without spinning.
bool RunLoopUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the default main context for `duration`.
void RunLoopFor(std::chrono::milliseconds duration);

}  // namespace ost::test
