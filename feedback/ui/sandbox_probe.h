// SPDX-License-Identifier: MIT
#pragma once
// Whether WebKit's web process sandbox can work here. It needs bubblewrap
// and user namespaces; where those are missing the UI process aborts when
// the web process starts, so the sandbox is turned off only when a probe
// shows it cannot be made.

#include <sys/types.h>

namespace ost::feedback_ui {

// WebKit starts its web process through this bubblewrap, by absolute path
// and never through PATH; the probe must run the very same file, or it may
// turn the sandbox off while WebKit's would work, or leave it on while
// WebKit's fails (the UI process then aborts at the first show).
inline constexpr const char* kBubblewrapPath = "/usr/bin/bwrap";

// Runs bubblewrap once with the namespaces WebKit asks for. The probe is
// started first and its answer taken later, so that it runs while the
// toolkit starts up. Main thread.
class SandboxProbe {
 public:
  // `bubblewrap` is the absolute path run; tests give one of their own.
  explicit SandboxProbe(const char* bubblewrap = kBubblewrapPath);
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // Waits for the probe (once); false when it could not run or failed.
  bool usable();

 private:
  pid_t child_ = -1;
  bool answered_ = false;
  bool usable_ = false;
};

}  // namespace ost::feedback_ui
