// SPDX-License-Identifier: MIT
#pragma once
// Child programs whose output a test reads: a shell command line's standard
// output, or a program's standard output and error with how it ended.

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace ost::test {

// What a shell command line wrote to standard output ("" when it could not
// be started).
std::string CommandOutput(const std::string& command);

// What a child wrote, and whether it ended by itself in time.
struct ProgramResult {
  bool finished = false;  // closed its output and exited within the time limit
  int exitCode = -1;      // -1 unless it exited
  std::string out;
  std::string err;
};

// Reads the child `pid`'s standard output (`outFd`) and error (`errFd`, -1
// for none) until both close or `timeout` passes, then reaps it; a child
// still holding them open then is killed and not finished.
ProgramResult CollectOutput(pid_t pid, int outFd, int errFd, std::chrono::milliseconds timeout);

// Runs the program `argv` (argv[0] a path) and collects what it writes.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Why the isolation a test runs in cannot be made on this machine, in one
// line (tests/support/isolation_check: "bwrap" or "mount"); "" when it can.
std::string IsolationUnavailable(const std::string& kind);

// Ends the test where its isolation cannot be made: it fails with the one
// line that says why, or, in a build that asks for it (the package build's
// suite sets OSTRELLE_TEST_ISOLATION=optional: build roots are often
// chroots), is skipped with it.
#define OSTRELLE_REQUIRE_ISOLATION(kind)                                              \
  do {                                                                                \
    std::string ostrelle_why_ = ::ost::test::IsolationUnavailable(kind);               \
    if (!ostrelle_why_.empty()) {                                                     \
      const char* ostrelle_optional_ = getenv("OSTRELLE_TEST_ISOLATION");             \
      if (ostrelle_optional_ && std::string(ostrelle_optional_) == "optional")        \
        GTEST_SKIP() << ostrelle_why_;                                                \
      FAIL() << ostrelle_why_;                                                        \
    }                                                                                 \
  } while (false)

}  // namespace ost::test
