// SPDX-License-Identifier: MIT
#include "tests/support/companion_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/files.h"
#include "platform/system_info.h"
#include "reports/report_queue.h"

namespace ost::test {

// The companion binary is expected in the same folder as the running test executable.
std::string CompanionPath() { return JoinPath(ExecutableDirectory(), "ostrelle-companion"); }

namespace {

// Loops over partial reads and retries on EINTR. It returns false on end of file or on an error
// before all `size` bytes arrive, which is how the pipe protocol below detects a closed peer.
bool ReadAll(int fd, void* buffer, size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The write counterpart of ReadAll: it loops over partial writes and retries EINTR.
bool WriteAllBytes(int fd, const void* buffer, size_t size) {
  auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A negative fd means the open or pipe before it failed; the companion's child then exits 126. The
// original descriptor is closed so that only descriptor 0 refers to the file.
void MoveToStandardInput(int fd) {
  if (fd < 0) _exit(126);
  dup2(fd, 0);
  close(fd);
}

// The parent's life after fork: only async-signal-safe calls from here on.
[[noreturn]] void RunParent(int control, int result, char* const* argv, StandardInput stdinMode, Users users,
                            const std::function<bool()>& prepare) {
  // Each setup step has its own exit code so the parent's status tells the test what failed: 119
  // prepare, 120 pipe, 124 parent uid, 125 companion uid, 126 standard input, 127 exec, 121 and
  // 122 control reads, 123 a signal that did not kill.
  if (prepare && !prepare()) _exit(119);
  int input[2];
  if (pipe(input) != 0) _exit(120);
  if (users == Users::SetuidParent && setresuid(kOtherUser, 0, 0) != 0) _exit(124);
  pid_t companion = fork();
  if (companion == 0) {
    // Groups and group ids are dropped first, while the process is still privileged. Once all
    // three user ids are kOtherUser, they can no longer be changed.
    if (users == Users::SetuidParent &&
        (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
         setresuid(kOtherUser, kOtherUser, kOtherUser) != 0))
      _exit(125);
    switch (stdinMode) {
      case StandardInput::Pipe: dup2(input[0], 0); break;
      case StandardInput::Closed: close(0); break;
      case StandardInput::Directory: MoveToStandardInput(open("/", O_RDONLY | O_DIRECTORY)); break;
      case StandardInput::WriteOnly: MoveToStandardInput(open("/dev/null", O_WRONLY)); break;
      case StandardInput::PipeWithoutReader: {
        int unread[2];
        if (pipe(unread) != 0) _exit(126);
        close(unread[0]);
        MoveToStandardInput(unread[1]);
        break;
      }
    }
    // Both pipe ends are closed in the companion before exec. If it kept input[1] open, closeInput
    // would never deliver end of file to it.
    close(input[0]);
    close(input[1]);
    execv(argv[0], argv);
    _exit(127);
  }
  close(input[0]);
  // The test reads exactly sizeof(pid_t) bytes from this pipe to learn the companion's pid.
  WriteAllBytes(result, &companion, sizeof companion);
  close(result);
  for (;;) {
    char op;
    uint32_t length;
    // Each command is one op byte, a 4-byte length in native byte order, and then the payload. For
    // example, exitWith(3) sends 'x', 4, and the four bytes of the int 3. If the test closes the
    // control pipe, this read fails and the parent exits 121.
    if (!ReadAll(control, &op, 1) || !ReadAll(control, &length, sizeof length)) _exit(121);
    char payload[4096];
    if (length > sizeof payload || !ReadAll(control, payload, length)) _exit(122);
    int value = 0;
    // The payload is taken as an int only when it is exactly int-sized; otherwise value stays 0.
    // Unknown ops are ignored.
    if (length == sizeof value) memcpy(&value, payload, sizeof value);
    switch (op) {
      case 'w': WriteAllBytes(input[1], payload, length); break;
      case 'c': close(input[1]); break;
      case 'x': _exit(value);
      case 'k': {
        // Core dumps are disabled, and the signal's default action is restored so that an
        // inherited handler or ignore setting cannot stop the signal from ending the parent.
        struct rlimit no_core {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(value, SIG_DFL);
        kill(getpid(), value);
        _exit(123);
      }
    }
  }
}

}  // namespace

ParentProcess::ParentProcess(std::vector<std::string> arguments, StandardInput input, Users users,
                             const std::string& executable, const std::function<bool()>& prepare) {
  // Because the variable is static, this runs once per test process. Orphaned companions then
  // become this process's children, so waitForCompanion can reap them. The return value is not
  // checked.
  static bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;
  // argv points into `words`, which must stay alive until the fork; the child works on its own
  // copy.
  std::vector<std::string> words{executable};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int control[2], result[2];
  // O_CLOEXEC keeps these pipes out of the companion after its exec.
  if (pipe2(control, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  parent_ = fork();
  if (parent_ < 0) throw std::runtime_error("fork failed");
  if (parent_ == 0) {
    close(control[1]);
    close(result[0]);
    RunParent(control[0], result[1], argv.data(), input, users, prepare);
  }
  close(control[0]);
  close(result[1]);
  control_.reset(control[1]);
  // This blocks until the parent has forked the companion. A parent that gives up early closes the
  // result pipe, which makes this read fail.
  bool ok = ReadAll(result[0], &companion_, sizeof companion_);
  close(result[0]);
  if (!ok) throw std::runtime_error("the parent did not start the companion");
  if (!WaitUntil([this] { return companionReady(); }, std::chrono::seconds(10))) {
    // No destructor runs after a throw (only the members' owners): end both
    // processes here.
    for (pid_t pid : {parent_, companion_}) kill(pid, SIGKILL);
    WaitForExit(parent_, std::chrono::seconds(5));
    WaitForExit(companion_, std::chrono::seconds(5));
    throw std::runtime_error("the companion did not reach its event loop");
  }
}

bool ParentProcess::companionReady() const {
  std::string proc = "/proc/" + std::to_string(companion_);
  std::error_code error;
  // The thread count comes from the entries in /proc/<pid>/task. If the process is gone, `error`
  // is set and the check is false.
  auto tasks = std::distance(std::filesystem::directory_iterator(proc + "/task", error),
                             std::filesystem::directory_iterator());
  auto syscall = ReadFile(proc + "/syscall");
  // GLib's loop sleeps in poll (7 on x86-64) or ppoll (271).
  return !error && tasks >= 2 && syscall && (syscall->starts_with("7 ") || syscall->starts_with("271 "));
}

ParentProcess::~ParentProcess() {
  // Closing the control pipe makes the parent's next ReadAll fail, so it exits 121 even before the
  // SIGKILL arrives.
  control_.reset();  // the parent reads the end of its commands first
  // parent_ is -1 once reapParent has run, so a reaped pid is never signalled again.
  if (parent_ > 0) {
    kill(parent_, SIGKILL);
    WaitForExit(parent_, std::chrono::seconds(5));
  }
  if (companion_ > 0 && !companionReaped_) {
    kill(companion_, SIGKILL);
    WaitForExit(companion_, std::chrono::seconds(5));
  }
}

void ParentProcess::command(char op, const std::string& payload) {
  // A payload over 4096 bytes makes the parent exit 122.
  uint32_t length = static_cast<uint32_t>(payload.size());
  WriteAllBytes(control_.get(), &op, 1);
  WriteAllBytes(control_.get(), &length, sizeof length);
  WriteAllBytes(control_.get(), payload.data(), payload.size());
}

void ParentProcess::send(const std::string& bytes) { command('w', bytes); }
void ParentProcess::closeInput() { command('c', ""); }

void ParentProcess::exitWith(int code, std::chrono::milliseconds reapAfter) {
  command('x', std::string(reinterpret_cast<const char*>(&code), sizeof code));
  reapParent(reapAfter);
}

void ParentProcess::dieFrom(int signal, std::chrono::milliseconds reapAfter) {
  command('k', std::string(reinterpret_cast<const char*>(&signal), sizeof signal));
  reapParent(reapAfter);
}

void ParentProcess::reapParent(std::chrono::milliseconds after) {
  // With WNOWAIT, waitid sees that the parent has ended without reaping it, so it stays a zombie
  // through the sleep.
  if (after.count() > 0) {
    // Until it is reaped, the ended parent stays a zombie.
    siginfo_t info{};
    WaitUntil([&] { return waitid(P_PID, parent_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == parent_; },
              std::chrono::seconds(10));
    std::this_thread::sleep_for(after);
  }
  WaitForExit(parent_, std::chrono::seconds(10));
  // Marks the parent as reaped so the destructor skips it.
  parent_ = -1;
}

std::optional<ExitStatus> ParentProcess::waitForCompanion(std::chrono::milliseconds timeout) {
  auto status = WaitForExit(companion_, timeout);
  // Recorded so the destructor does not kill the pid once it is free for reuse.
  if (status) companionReaped_ = true;
  return status;
}

}  // namespace ost::test
