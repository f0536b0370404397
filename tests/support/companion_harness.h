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

#include "tests/support/temp_home.h"

namespace ost::test {

// The built companion (bin/ostrelle-companion beside the test binaries).
std::string CompanionPath();

// The outcome of a child: exited with a code, or killed by a signal.
struct ExitStatus {
  bool exited = false;
  int code = 0;    // exit code when exited
  int signal = 0;  // terminating signal otherwise
};

// Waits up to `timeout` for `pid` to end; nothing on timeout.
std::optional<ExitStatus> WaitForExit(pid_t pid, std::chrono::milliseconds timeout);

// Polls `condition` every 10 ms for up to `timeout`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

enum class StandardInput { Pipe, Closed };

class ParentProcess {
 public:
  // Starts the parent, which starts the companion (`executable`, by default
  // the build's) with `arguments` and its standard input on a pipe, or
  // closed.
  explicit ParentProcess(std::vector<std::string> arguments = {}, StandardInput input = StandardInput::Pipe,
                         const std::string& executable = CompanionPath());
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
  // The parent exits with `code` / dies from `signal`; the test reaps it.
  void exitWith(int code);
  void dieFrom(int signal);

  // Waits for the companion to end.
  std::optional<ExitStatus> waitForCompanion(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void command(char op, const std::string& payload);
  void reapParent();

  pid_t parent_ = -1;
  pid_t companion_ = -1;
  int control_ = -1;
  bool companionReaped_ = false;
};

}  // namespace ost::test
