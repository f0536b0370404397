#pragma once
// The descriptors the companion is meant to have: its standard three and
// the handle on its parent. Whatever else the process that started it left
// open (a pipe's write end, a log file) is closed at start, so that neither
// the companion nor anything it starts (WebKit's processes, the sandbox
// probe) keeps it open: a caller waiting for such a pipe to close would
// otherwise wait for the companion's whole life.

namespace ost {

// Closes every descriptor from 3 up but `keep` (-1: none). Call first thing
// in main, while the process has one thread and before anything opened a
// descriptor of its own.
void CloseInheritedDescriptors(int keep);

}  // namespace ost
