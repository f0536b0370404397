// SPDX-License-Identifier: MIT
#pragma once
// The real binaries of this build as child processes of the test: the
// reference feedback service, and the demo parent in its parent role with
// the real companion under it. The test process becomes a subreaper, so a
// companion orphaned by its parent's crash is re-parented to the test, which
// can then see its exit status.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/scoped_fd.h"
#include "tests/support/wait.h"

namespace ost::test {

// The folder holding this build's executables (the tests live there too).
std::string BinaryPath(const std::string& name);

// A loopback port that nothing listens on at the moment.
int FreePort();

// Loopback port `port`, bound by the test (no listen yet): while it is held
// nothing else can serve there, and a connection to it is refused until
// the caller listens on it. Invalid when the port is taken.
ScopedFd HoldLoopbackPort(int port);

// The reference service on `port`, storing in `dataFolder`, with its
// certificates in `pkiFolder` ("" for the build's, which the companion
// trusts), and any further `options`.
class ReferenceService {
 public:
  ReferenceService(int port, std::string dataFolder, const std::string& pkiFolder = "",
                   const std::vector<std::string>& options = {});
  // Stops it with SIGTERM.
  ~ReferenceService();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // How it ended after SIGTERM (exit 0 when it shut down cleanly).
  std::optional<ExitStatus> stop();

 private:
  pid_t pid_ = -1;
  std::string data_;
};

// What the service stored, newest first: one JSON text each (--list).
std::vector<std::string> StoredReports(const std::string& dataFolder);

// Another parent program that speaks the demo parent's protocol: it starts
// the companion, writes "companion <pid>" (and maybe more on that line) and
// then reads command lines.
struct ParentCommand {
  std::vector<std::string> argv;
};

// The demo parent in its parent role, with the real companion under it.
class ParentWithCompanion {
 public:
  // `companion`: the executable to start; by default the build's.
  explicit ParentWithCompanion(const std::string& companion = BinaryPath("ostrelle-companion"));
  // `command` in place of the demo parent.
  explicit ParentWithCompanion(const ParentCommand& command);
  ~ParentWithCompanion();
  // Whether the companion started and watches its parent.
  bool started() const { return companion_ > 0; }
  pid_t companionPid() const { return companion_; }
  pid_t parentPid() const { return parent_; }
  // The parent's first line ("companion <pid>...").
  const std::string& greeting() const { return greeting_; }
  // A line of the parent's command language ("crash 11", "exit 0"...).
  void command(const std::string& line);
  // What the parent and the companion wrote to their standard output and
  // error after the companion started, once both have closed them.
  std::string laterOutput();
  // The next line of that output; nothing after `timeout`.
  std::optional<std::string> outputLine(std::chrono::milliseconds timeout);
  // How the parent or the companion ended; nothing after `timeout`.
  std::optional<ExitStatus> waitParent(std::chrono::milliseconds timeout);
  std::optional<ExitStatus> waitCompanion(std::chrono::milliseconds timeout);

 private:
  static std::optional<ExitStatus> Reap(pid_t& pid, std::chrono::milliseconds timeout);
  pid_t parent_ = -1, companion_ = -1;
  std::string greeting_;
  ScopedFd toParent_, fromParent_;
};

}  // namespace ost::test
