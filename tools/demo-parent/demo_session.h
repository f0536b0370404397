// SPDX-License-Identifier: MIT
#pragma once
// The demo in the terminal: starts the parent stand-in (this program with
// --parent), which starts the companion; turns key presses (or, scripted, a
// fixed story) into the parent's commands; shows every report the reference
// service announces in its log; and, as the reaper of orphans, sees how the
// companion ends after the parent has crashed.

#include <string>

namespace ost::demo {

struct DemoOptions {
  std::string self;        // this program, run again as the parent
  std::string companion;   // the ostrelle-companion executable
  std::string serviceLog;  // the reference service's standard output
  bool scripted = false;
  // The demo sets consent and files reports. It does that in a temporary
  // home of its own (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR, removed at
  // the end) unless asked to use the user's own settings and queue.
  bool ownSettings = false;
};

// 0 when the demo ran to its end (scripted: when the whole story happened).
int RunDemo(const DemoOptions& options);

}  // namespace ost::demo
