// SPDX-License-Identifier: MIT
#pragma once
// The descriptors the companion is meant to have: its standard three, the
// handle on its parent and the parent's crash channel. Whatever else the
// process that started it left open (a pipe's write end, a log file) is
// closed at start, so that neither the companion nor anything it starts
// (WebKit's processes, the sandbox probe) keeps it open: a caller waiting
// for such a pipe to close would otherwise wait for the companion's whole
// life.

#include <vector>

namespace ost {

// Closes every descriptor from 3 up but those in `keep` (negative numbers and
// the standard three are ignored there). Call first thing in main, while the
// process has one thread and before anything opened a descriptor of its own.
void CloseInheritedDescriptors(std::vector<int> keep);

}  // namespace ost
