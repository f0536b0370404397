// SPDX-License-Identifier: MIT
#pragma once
// Runs the real ostrelle-companion under a real parent process, in a fresh
// temporary home, for integration tests and benchmarks.
//
// The parent is a child of the test process that starts the companion with
// its standard input on a pipe, then does what the test tells it: write
// bytes on the pipe, close it, exit with a code, or die from a signal. The
// test process makes itself a child subreaper, so when the parent ends the
// companion becomes the test's child and its exit status can be collected.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_fd.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace ost::test {

// The built companion (bin/ostrelle-companion beside the test binaries).
std::string CompanionPath();

// What the companion gets as standard input: the parent's pipe, nothing
// (descriptor 0 closed), or a descriptor that cannot be read: a directory,
// /dev/null opened for writing only, or the write end of a pipe whose read
// end is closed.
enum class StandardInput { Pipe, Closed, Directory, WriteOnly, PipeWithoutReader };

// A user other than the test's, for processes that must not see each
// other's secrets (nobody).
inline constexpr uid_t kOtherUser = 65534;

// Who the parent and the companion run as: both as the test's user, or a
// parent like one started from a setuid program (real user kOtherUser,
// effective and saved user root) with the companion as kOtherUser alone.
// The second needs root.
enum class Users { Same, SetuidParent };

class ParentProcess {
 public:
  // Starts the parent, which starts the companion (`executable`, by default
  // the build's) with `arguments` and `input` as its standard input.
  // `prepare`, when given, runs in the parent's process before it starts the
  // companion, which inherits what it changes (working folder, mount
  // namespace...); when it returns false the parent gives up. It runs after
  // fork: async-signal-safe calls only.
  explicit ParentProcess(std::vector<std::string> arguments = {}, StandardInput input = StandardInput::Pipe,
                         Users users = Users::Same, const std::string& executable = CompanionPath(),
                         const std::function<bool()>& prepare = {});
  ~ParentProcess();  // kills whatever still runs
  ParentProcess(const ParentProcess&) = delete;
  ParentProcess& operator=(const ParentProcess&) = delete;

  // True once the companion has finished starting and waits on its event
  // loop (its parent watch thread runs and the main thread sleeps in poll).
  // The constructor waits for this, so the parent's end is always seen.
  bool companionReady() const;

  pid_t parentPid() const { return parent_; }
  pid_t companionPid() const { return companion_; }

  // The parent writes `bytes` on the companion's standard input in one write.
  void send(const std::string& bytes);
  // The parent closes its end of the pipe (end of file for the companion).
  void closeInput();
  // The parent exits with `code` / dies from `signal`; the test reaps it,
  // after leaving it a zombie for `reapAfter`.
  void exitWith(int code, std::chrono::milliseconds reapAfter = std::chrono::milliseconds(0));
  void dieFrom(int signal, std::chrono::milliseconds reapAfter = std::chrono::milliseconds(0));

  // Waits for the companion to end.
  std::optional<ExitStatus> waitForCompanion(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void command(char op, const std::string& payload);
  void reapParent(std::chrono::milliseconds after);

  pid_t parent_ = -1;
  pid_t companion_ = -1;
  ScopedFd control_;  // the parent's commands
  bool companionReaped_ = false;
};

}  // namespace ost::test
