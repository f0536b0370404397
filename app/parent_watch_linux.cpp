#include "app/parent_watch.h"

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

// The status of a zombie, from field 52 of /proc/<pid>/stat. Trusted only
// when the pidfd still reaches the process after the read, so that the pid
// cannot have been reaped and reused in between.
bool StatusFromZombie(int pid, int fd, int32_t& status) {
  auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto close_paren = stat->rfind(')');
  if (close_paren == std::string::npos) return false;
  // Fields from 3 (the state) on, separated by single spaces.
  const char* p = stat->c_str() + close_paren + 2;
  char state = *p;
  long long value = 0;
  for (int field = 3; field < 52 && *p; ++field) {
    p = strchr(p, ' ');
    if (!p) return false;
    ++p;
  }
  if (sscanf(p, "%lld", &value) != 1) return false;
  if (state != 'Z' || PidfdSendSignal(fd, 0) != 0) return false;
  status = static_cast<int32_t>(value);
  return true;
}

}  // namespace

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
  // a few milliseconds.
  int32_t status = 0;
  bool known = false;
  for (int attempt = 0; attempt < 200 && !known; ++attempt) {
    known = StatusFromPidfd(fd_.get(), status) || StatusFromZombie(pid_, fd_.get(), status);
    if (!known) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fd_.reset();
  if (!known) return ExitEvent{1, 0, 0};
  return ExitEvent{1, kExitStatusFlag, static_cast<uint32_t>(ReportWaitStatus(status))};
}

}  // namespace ost
