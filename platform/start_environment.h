// SPDX-License-Identifier: MIT
#pragma once
// The environment the process was given, kept before the process sets any
// variable of its own (the feedback window's rendering settings, say), so
// that a program it starts on the user's behalf gets what the user's
// session gave, not the companion's own tuning.

#include <string>
#include <vector>

namespace ost {

// Copies the current environment ("NAME=value" entries, in order). Call first
// thing in main, while the process has one thread; a later call does
// nothing.
void KeepStartEnvironment();

// The entries kept by KeepStartEnvironment; empty before it ran. Main
// thread, or any thread once start-up is over (never written again).
const std::vector<std::string>& StartEnvironment();

}  // namespace ost
