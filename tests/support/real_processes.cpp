// SPDX-License-Identifier: MIT
#include "tests/support/real_processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/system_info.h"

namespace ost::test {
namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& args, int in, int out, bool errorsToOut = false) {
  // Orphans of our children come back to us.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<char*> argv;
  // argv is built before the fork, so the child only calls dup2, execv and _exit.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Copies made by dup2 do not carry O_CLOEXEC, so they survive exec as standard input and
    // output while the originals close; -1 keeps the test's own descriptor.
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (out >= 0 && errorsToOut) dup2(out, 2);
    // execv does no PATH search, so args[0] must be a path; 127 reports a failed exec as the shell
    // does. A failed fork returns -1.
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// One line from `fd`, waiting at most `timeout`.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    // One byte per read, so bytes after the newline stay in the pipe for the next call; end of
    // file or an error yields nothing, and a partial line at the deadline is dropped.
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// Everything `fd` delivers until end of file, waiting at most `timeout`.
std::string ReadToEnd(int fd, std::chrono::milliseconds timeout) {
  std::string output;
  char buffer[65536];
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file, once every writer has closed, ends the loop early; at the deadline whatever
    // arrived so far is returned.
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  return output;
}

}  // namespace

std::string BinaryPath(const std::string& name) { return JoinPath(ExecutableDirectory(), name); }

int FreePort() {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel choose a free port; the socket closes on return, so the port is
  // free but not reserved.
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  return ntohs(address.sin_port);
}

ScopedFd HoldLoopbackPort(int port) {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  int yes = 1;
  // SO_REUSEADDR lets the bind succeed on a port still in TIME_WAIT from an earlier connection.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return ScopedFd();
  return fd;
}

ReferenceService::ReferenceService(int port, std::string dataFolder, const std::string& pkiFolder,
                                   const std::vector<std::string>& options)
    : data_(std::move(dataFolder)) {
  // The service's standard output goes to a file beside the data folder, e.g. /tmp/x/data.log, and
  // readiness is read from it.
  std::string log = data_ + ".log";
  ScopedFd out(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  std::vector<std::string> args = {BinaryPath("ostrelle-reference-service"), "--port", std::to_string(port), "--data",
                                   data_};
  if (!pkiFolder.empty()) args.insert(args.end(), {"--pki", pkiFolder});
  args.insert(args.end(), options.begin(), options.end());
  pid_ = Spawn(args, -1, out.get());
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    auto text = ReadFile(log);
    // Ready once the log starts with "listening on"; an early exit of the service ends the wait at
    // once instead of after 15 seconds. On either failure pid_ ends at -1, so running() is false.
    if (text && text->rfind("listening on", 0) == 0) return;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  pid_ = -1;
}

ReferenceService::~ReferenceService() { stop(); }

std::optional<ExitStatus> ReferenceService::stop() {
  if (pid_ <= 0) return std::nullopt;
  kill(pid_, SIGTERM);
  // The status returned is only that of a SIGTERM shutdown; when SIGKILL was needed the result is
  // nothing. pid_ is cleared so the destructor sends no second signal.
  auto status = WaitForExit(pid_, std::chrono::seconds(10));
  if (!status) {
    kill(pid_, SIGKILL);
    WaitForExit(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
  return status;
}

std::vector<std::string> StoredReports(const std::string& dataFolder) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  ScopedFd readEnd(fds[0]);
  pid_t pid;
  {
    // The write end closes as soon as the child has its copy, so ReadToEnd sees end of file once
    // the service exits.
    ScopedFd writeEnd(fds[1]);
    pid = Spawn({BinaryPath("ostrelle-reference-service"), "--list", "--data", dataFolder}, -1, writeEnd.get());
  }
  // Listing two 40 MiB requests takes seconds on a loaded machine: the limit
  // only keeps a hung service from hanging the test.
  std::string output = ReadToEnd(readEnd.get(), std::chrono::seconds(120));
  WaitForExit(pid, std::chrono::seconds(30));
  std::vector<std::string> lines;
  // Only newline-terminated lines are kept: "a\nb\n" gives a and b, while trailing text without a
  // newline is dropped.
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(output.substr(start, end - start));
  return lines;
}

ParentWithCompanion::ParentWithCompanion(const std::string& companion)
    : ParentWithCompanion(ParentCommand{{BinaryPath("ostrelle-demo-parent"), "--parent", companion}}) {}

ParentWithCompanion::ParentWithCompanion(const ParentCommand& command) {
  // Ignored so that command() writing to a parent that has died gets an error instead of killing
  // the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  // These child ends close when the constructor returns, leaving the parent and the companion as
  // the only writers, so laterOutput sees end of file once both have exited.
  ScopedFd inRead(in[0]), outWrite(out[1]);
  toParent_ = ScopedFd(in[1]);
  fromParent_ = ScopedFd(out[0]);
  // The companion inherits the parent's standard output and error.
  parent_ = Spawn(command.argv, inRead.get(), outWrite.get(), true);
  auto line = ReadLine(fromParent_.get(), std::chrono::seconds(15));
  if (line && line->rfind("companion ", 0) == 0) {
    // Ten is the length of "companion ": "companion 4242 x" gives 4242. Without that line within
    // 15 seconds companion_ stays -1 and started() is false.
    companion_ = atoi(line->c_str() + 10);
    greeting_ = *line;
  }
}

ParentWithCompanion::~ParentWithCompanion() {
  // Whatever is still running ends with the test; pids already reaped are
  // never signalled.
  for (pid_t* pid : {&parent_, &companion_}) {
    if (*pid <= 0) continue;
    kill(*pid, SIGKILL);
    // Only a pid that Reap has not cleared is killed, and Reap clears it only once its exit status
    // has been collected.
    Reap(*pid, std::chrono::seconds(5));
  }
}

std::optional<ExitStatus> ParentWithCompanion::Reap(pid_t& pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return std::nullopt;
  auto status = WaitForExit(pid, timeout);
  // A timeout leaves pid unchanged, so a later wait or the destructor can still reap it.
  if (status) pid = -1;
  return status;
}

std::optional<ExitStatus> ParentWithCompanion::waitParent(std::chrono::milliseconds timeout) {
  return Reap(parent_, timeout);
}

std::optional<ExitStatus> ParentWithCompanion::waitCompanion(std::chrono::milliseconds timeout) {
  return Reap(companion_, timeout);
}

std::optional<std::string> ParentWithCompanion::outputLine(std::chrono::milliseconds timeout) {
  return ReadLine(fromParent_.get(), timeout);
}

std::string ParentWithCompanion::laterOutput() {
  return ReadToEnd(fromParent_.get(), std::chrono::seconds(10));
}

void ParentWithCompanion::command(const std::string& line) {
  std::string text = line + "\n";
  ssize_t n = write(toParent_.get(), text.data(), text.size());
  (void)n;
}

}  // namespace ost::test
