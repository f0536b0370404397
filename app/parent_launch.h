// SPDX-License-Identifier: MIT
#pragma once
// How the parent application was started, read from /proc when the
// companion starts, so that it can be started again after a crash.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scoped_fd.h"

namespace ost {

struct ParentLaunch {
  std::string executable;              // absolute path; "" when it cannot be identified
  ScopedFd file;                       // the file it ran, opened O_PATH when read; with executable only
  std::vector<std::string> arguments;  // its argv, program name included
  std::string workingFolder;           // absolute path; "" when unknown
};

// The arguments in a /proc/<pid>/cmdline text: NUL-terminated strings (the
// last terminator may be missing when a program rewrote its arguments).
std::vector<std::string> SplitCommandLine(std::string_view text);

// The target of a /proc/<pid>/exe or cwd link as a path that still names
// what the process used: nothing when the link could not be read, is not
// absolute, or the kernel marks it " (deleted)" (replaced or removed since).
std::optional<std::string> IdentifiedPath(const std::optional<std::string>& link);

// Whether `path` names the file open at `fd` (the same device and inode).
bool SameFile(const std::string& path, int fd);

// Reads /proc/<pid>/exe, cmdline and cwd now: the exe link is resolved at
// once, while it still names the file the parent runs, and that file is kept
// open (close-on-exec), so that the program started again is the one that
// ran, not whatever is put at its path later. Without access to the
// parent's /proc entries (another user's process, a setuid program) or
// arguments, the executable is "". Call on the main thread at start-up.
ParentLaunch ReadParentLaunch(int pid);

}  // namespace ost
