// SPDX-License-Identifier: MIT
#include "tests/support/command_output.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "platform/owned.h"
#include "tests/support/wait.h"

namespace ost::test {

// Runs `command` through the shell via popen; if popen fails the result stays empty. The Owned
// wrapper calls pclose when the block ends, which waits for the command to finish.
std::string CommandOutput(const std::string& command) {
  std::string output;
  if (Owned<FILE, pclose> pipe{popen(command.c_str(), "r")}) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  }
  return output;
}

ProgramResult CollectOutput(pid_t pid, int outFd, int errFd, std::chrono::milliseconds timeout) {
  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Standard output is always at index 0 and error, when given, at index 1. That index decides
  // which string receives the bytes read.
  std::vector<pollfd> fds{{outFd, POLLIN, 0}};
  if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
  size_t open = fds.size();
  while (open > 0) {
    // The time left is recomputed on every pass. For example, with a 30 s timeout and poll
    // returning after 12 s, the next poll waits at most 18 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A timeout (0) or an interrupted poll (-1) loops back, where the deadline check ends the
    // loop.
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      // POLLHUP is included so that a closed pipe is still read once: read returns 0, and that
      // stream is then dropped.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        // A negative fd makes poll skip the entry. The descriptor itself stays open for the caller
        // to close.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // A child that closed its output is about to exit; one that did not is
  // stopped here.
  auto status = open == 0 ? WaitForExit(pid, std::chrono::seconds(10)) : std::nullopt;
  // Covers both a child that kept its output open past the deadline and one that did not exit
  // within 10 s after closing it.
  if (!status) KillAndReap(pid);
  result.finished = status && status->exited;
  // A child ended by a signal counts as not finished, with exit code -1.
  result.exitCode = status && status->exited ? status->code : -1;
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int out[2], err[2];
  // Pipe failure returns a default result: not finished, exit code -1.
  if (pipe(out) != 0) return {};
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return {};
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // The child's standard output and error are now the pipes' write ends. Exit code 127 marks an
    // execv that failed.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its write ends, or reading would never see end of file and CollectOutput
  // would wait out the whole timeout.
  close(out[1]);
  close(err[1]);
  ProgramResult result;
  // On fork failure the result stays the default.
  if (pid > 0) result = CollectOutput(pid, out[0], err[0], timeout);
  close(out[0]);
  close(err[0]);
  return result;
}

std::string IsolationUnavailable(const std::string& kind) {
  ProgramResult checked = RunProgram({"/bin/sh", OSTRELLE_ISOLATION_CHECK, kind});
  if (checked.finished && checked.exitCode == 0) return "";
  // The check's own standard output is the reason; when it printed nothing, its standard error is
  // used, with a prefix.
  std::string why = checked.out.empty() ? "the isolation check did not run: " + checked.err : checked.out;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  return why;
}

}  // namespace ost::test
