// SPDX-License-Identifier: MIT
#include "platform/detached_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace ost {
namespace {

// Pointers into `strings`, ending with null, as exec wants them.
std::vector<char*> PointerArray(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Everything the grandchild needs, made before fork: after it, in a process
// with other threads, no allocation is safe.
struct Prepared {
  std::vector<char*> argv, envp;
  const char* executable;
  int executableFile;
  const char* folder;
  int descriptorLimit;
};

// Closes every descriptor from `first` up. close_range where the kernel has
// it (5.9), else one by one up to the limit read before fork.
void CloseFrom(int first, int limit) {
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
  for (int fd = first; fd < limit; ++fd) close(fd);
}

// Tells the starter why the program did not start, and ends.
[[noreturn]] void Fail(int report) {
  int error = errno != 0 ? errno : EINVAL;
  ssize_t n = write(report, &error, sizeof error);
  (void)n;
  _exit(127);
}

// In the grandchild: only async-signal-safe calls. `report` is the write end
// of the pipe the starter reads; it carries errno when anything before the
// program fails and closes by itself when exec succeeds.
[[noreturn]] void RunProgram(const Prepared& p, int report) {
  if (setsid() < 0) Fail(report);
  if (report < 3 && (report = fcntl(report, F_DUPFD_CLOEXEC, 3)) < 0) _exit(127);
  // The file to run moves out of the way of descriptors 3 and 4 first.
  int file = -1;
  if (p.executableFile >= 0 && (file = fcntl(p.executableFile, F_DUPFD_CLOEXEC, 5)) < 0) Fail(report);
  int devNull = open("/dev/null", O_RDWR);
  if (devNull < 0) Fail(report);
  for (int fd = 0; fd <= 2; ++fd)
    if (fd != devNull && dup2(devNull, fd) < 0) Fail(report);
  // The report pipe moves to descriptor 3, and the file to run to 4, so
  // that one range closes the rest (/dev/null too, when it was opened above
  // 2).
  if (report != 3 && dup3(report, 3, O_CLOEXEC) < 0) Fail(report);
  if (file >= 0 && dup3(file, 4, O_CLOEXEC) < 0) Fail(3);
  CloseFrom(file >= 0 ? 5 : 4, p.descriptorLimit);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(p.folder) != 0 && chdir("/") != 0) Fail(3);
  if (file >= 0) syscall(SYS_execveat, 4, "", p.argv.data(), p.envp.data(), AT_EMPTY_PATH);
  else execve(p.executable, p.argv.data(), p.envp.data());
  Fail(3);
}

}  // namespace

bool StartDetached(const DetachedProgram& program) {
  if (program.executable.empty() || program.executable[0] != '/' || program.arguments.empty()) return false;
  struct rlimit files {};
  int limit = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                      files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;
  Prepared p{PointerArray(program.arguments), PointerArray(program.environment), program.executable.c_str(),
             program.executableFile, program.workingFolder.empty() ? "/" : program.workingFolder.c_str(), limit};
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  ScopedFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The intermediate child makes the program's process and is gone at
    // once, so that the program's parent is the reaper, not this process.
    pid_t grandchild = fork();
    if (grandchild == 0) RunProgram(p, pipeFds[1]);
    _exit(grandchild < 0 ? 127 : 0);
  }
  writeEnd.reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // End of file: the exec closed the pipe. Bytes: what failed before it.
  int error = 0;
  ssize_t n;
  do {
    n = read(readEnd.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

}  // namespace ost
