// SPDX-License-Identifier: MIT
#include "app/parent_watch.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.h"

namespace ost {
namespace {

// The pidfd information request (kernel 6.15 and later); Debian 12's headers
// predate it.
struct PidfdInfo {
  uint64_t mask;
  uint64_t cgroupid;
  uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  int32_t exit_code;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr uint64_t kPidfdInfoExit = 1u << 3;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

using namespace std::chrono_literals;

// How long the watch waits for the parent's status after its exit: for the
// reap or a readable zombie, and for the reap alone when /proc hides the
// zombie's status.
constexpr std::chrono::milliseconds kReapWait = 200ms;
constexpr std::chrono::milliseconds kHiddenStatusReapWait = 10s;

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int fd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// The status of a reaped process, from the pidfd.
bool StatusFromPidfd(int fd, int32_t& status) {
  PidfdInfo info{};
  info.mask = kPidfdInfoExit;
  if (ioctl(fd, kPidfdGetInfo, &info) != 0 || !(info.mask & kPidfdInfoExit)) return false;
  status = info.exit_code;
  return true;
}

// Field 52 of /proc/<pid>/stat: a zombie's wait status.
std::optional<int32_t> ZombieStatusField(int pid) {
  auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  auto close_paren = stat->rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat->size()) return std::nullopt;
  // Fields from 3 (the state) on, separated by single spaces.
  const char* p = stat->c_str() + close_paren + 2;
  if (*p != 'Z') return std::nullopt;
  for (int field = 3; field < 52; ++field) {
    p = strchr(p, ' ');
    if (!p) return std::nullopt;
    ++p;
  }
  long long value = 0;
  if (sscanf(p, "%lld", &value) != 1) return std::nullopt;
  return static_cast<int32_t>(value);
}

enum class ZombieRead {
  None,    // not a zombie (any more), or /proc could not be read
  Hidden,  // a zombie whose status /proc does not show to this process
  Read,    // a zombie's status
};

// The status of a zombie, from /proc. The kernel shows it only to a reader
// with ptrace access to the process, and shows 0 to others (a parent started
// from a setuid program, say), which reads like a normal exit. Reading
// /proc/<pid>/io takes the same access, so a 0 counts only when that file
// reads. The result stands only when the pidfd still reaches the process
// after the reads, so that the pid cannot have been reaped and reused in
// between; a refused signal (EPERM) reaches it too.
ZombieRead StatusFromZombie(int pid, int fd, int32_t& status) {
  std::optional<int32_t> value = ZombieStatusField(pid);
  if (!value) return ZombieRead::None;
  bool hidden = *value == 0 && !ReadFile("/proc/" + std::to_string(pid) + "/io");
  if (PidfdSendSignal(fd, 0) != 0 && errno != EPERM) return ZombieRead::None;
  if (hidden) return ZombieRead::Hidden;
  status = *value;
  return ZombieRead::Read;
}

// The process id behind a pidfd, from its "Pid:" line in fdinfo: -1 once
// the process has been reaped, nothing when `fd` is no pidfd.
std::optional<int> PidOfPidfd(int fd) {
  auto info = ReadFile("/proc/self/fdinfo/" + std::to_string(fd));
  if (!info) return std::nullopt;
  auto line = info->find("\nPid:");
  if (line == std::string::npos) return std::nullopt;
  int pid = 0;
  if (sscanf(info->c_str() + line + 5, "%d", &pid) != 1) return std::nullopt;
  return pid;
}

// Whether the process behind a pidfd has ended: its pidfd reads as ready
// from its exit on, zombie or reaped.
bool Ended(int fd) {
  struct pollfd pfd {fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&pfd, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc == 1;
}

}  // namespace

std::unique_ptr<ParentWatch> ParentWatch::ArmOnHandle(ScopedFd handle) {
  // Read first: a process seen alive after this read was alive during it,
  // so had it been the parent, the read would have named it.
  pid_t parent = getppid();
  // A signal 0 reaches a live process or a zombie; ESRCH means it has been
  // reaped. Any descriptor other than a pidfd gives EBADF.
  if (PidfdSendSignal(handle.get(), 0) != 0 && errno != ESRCH && errno != EPERM) return nullptr;
  std::optional<int> pid = PidOfPidfd(handle.get());
  if (!pid || fcntl(handle.get(), F_SETFD, FD_CLOEXEC) != 0) return nullptr;
  // A live process must be the parent itself. One that has ended may have
  // been it: the companion was adopted when it ended, and its end is
  // handled at once.
  if (*pid != parent && !Ended(handle.get())) return nullptr;
  return std::unique_ptr<ParentWatch>(new ParentWatch(*pid, std::move(handle)));
}

std::unique_ptr<ParentWatch> ParentWatch::Arm() {
  pid_t parent = getppid();
  if (parent < 2) return nullptr;
  ScopedFd fd(PidfdOpen(parent));
  if (!fd.valid()) return nullptr;
  if (getppid() != parent) return nullptr;
  return std::unique_ptr<ParentWatch>(new ParentWatch(parent, std::move(fd)));
}

ExitEvent ParentWatch::Wait() {
  struct pollfd pfd {fd_.get(), POLLIN, 0};
  int rc;
  do {
    rc = poll(&pfd, 1, -1);
  } while (rc < 0 && errno == EINTR);
  if (rc != 1) {
    fd_.reset();
    return ExitEvent{-1, 0, 0};
  }
  // The status exists once the parent has been reaped; until then it is a
  // zombie whose status /proc shows. Whoever reaps it usually does so within
  // a few milliseconds. When /proc hides the status, only the reap tells it:
  // the wait is longer then.
  int32_t status = 0;
  bool known = false;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + kReapWait;
  for (;;) {
    if (StatusFromPidfd(fd_.get(), status)) {
      known = true;
      break;
    }
    ZombieRead zombie = pid_ > 0 ? StatusFromZombie(pid_, fd_.get(), status) : ZombieRead::None;
    if (zombie == ZombieRead::Read) {
      known = true;
      break;
    }
    if (zombie == ZombieRead::Hidden) deadline = start + kHiddenStatusReapWait;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(now - start < kReapWait ? 1ms : 10ms);
  }
  fd_.reset();
  if (!known) return ExitEvent{1, 0, 0};
  return ExitEvent{1, kExitStatusFlag, static_cast<uint32_t>(ReportWaitStatus(status))};
}

}  // namespace ost
