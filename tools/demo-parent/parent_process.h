// SPDX-License-Identifier: MIT
#pragma once
// The stand-in for the parent application: it owns the consent preference,
// starts the companion with the parent-side library (its standard input on
// a pipe, a pidfd on this process as "-parentPidfd 3"), and then obeys
// lines on its own standard input:
//   send <bytes>       writes the bytes to the companion's pipe
//   consent on|off     sets "automaticFeedback" in cn.local.ostrelle.plist
//   crash <signal>     dies from that signal (Linux number)
//   exit <code>        exits normally
// End of input is "exit 0". Its standard output carries one line
// "companion <pid>" once the companion watches it, and "crash <seconds since
// 1970>" just before a crash.

#include <string>

namespace ost::demo {

// Sets or clears the user's consent to automatic reports.
bool WriteConsent(bool consent);

// Runs the parent; returns its exit status (a crash does not return).
int RunParent(const std::string& companionPath);

}  // namespace ost::demo
