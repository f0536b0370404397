// SPDX-License-Identifier: MIT
#include "tests/support/wait.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace ost::test {

std::optional<ExitStatus> WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes each call return at once: 0 while the child still runs, or -1 for a process
    // that is not yet our child, and both fall through to the deadline check.
    pid_t rc = waitpid(pid, &status, WNOHANG);
    if (rc == pid) {
      // Without WUNTRACED waitpid reports only ends, so a status that is not a normal exit is read
      // as a kill by a signal.
      if (WIFEXITED(status)) return ExitStatus{true, WEXITSTATUS(status), 0};
      return ExitStatus{false, 0, WTERMSIG(status)};
    }
    // ECHILD: not (yet) our child; an orphan is handed to us when its parent
    // ends.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  // The wait's result is dropped; a process still there after 5 s is left as it is.
  kill(pid, SIGKILL);
  WaitForExit(pid, std::chrono::seconds(5));
}

std::ostream& operator<<(std::ostream& out, const std::optional<ExitStatus>& status) {
  if (!status) return out << "still running";
  return status->exited ? out << "exit " << status->code : out << "signal " << status->signal;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the clock, so one that already holds returns true even with a
  // zero timeout.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // g_main_context_iteration with may_block TRUE could sleep past the deadline when nothing else
  // happens; this source wakes it at least every 10 ms.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met;
  while (!(met = done()) && std::chrono::steady_clock::now() <= deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return met;
}

void RunLoopFor(std::chrono::milliseconds duration) {
  // A condition that never holds makes this run the loop for the whole duration.
  RunLoopUntil([] { return false; }, duration);
}

}  // namespace ost::test
