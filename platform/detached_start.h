// SPDX-License-Identifier: MIT
#pragma once
// Starting a program on the user's behalf, detached from this process: it
// must not end with the companion, hold any of its descriptors, or become
// its child to be reaped.

#include <string>
#include <vector>

namespace ost {

struct DetachedProgram {
  std::string executable;              // absolute path of the file to run
  std::vector<std::string> arguments;  // its argv, program name included
  std::string workingFolder;           // "" or unreachable: "/"
  std::vector<std::string> environment;  // "NAME=value" entries, its whole environment
  // When not -1, a descriptor (O_PATH will do) on the file to run: that file
  // runs, whatever `executable` names by then. A compiled program only: a
  // script run so would need its descriptor to outlive the exec.
  int executableFile = -1;
};

// Starts `program` in a session of its own (setsid), with standard input,
// output and error on /dev/null, no other descriptor of this process,
// default signal dispositions and an empty signal mask. It is a grandchild:
// the intermediate child ends at once and is reaped here, so the program is
// adopted by the system's (or the session's) reaper. Returns whether the
// program's executable started: false when it could not be run (missing,
// not executable) or a process could not be made. Blocks until the exec
// succeeded or failed. Any thread; what runs after fork uses only
// async-signal-safe calls.
bool StartDetached(const DetachedProgram& program);

}  // namespace ost
