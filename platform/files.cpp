// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ost {

std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

bool FlushFolder(const std::string& folder) {
  ScopedFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && fsync(dir.get()) == 0;
}

bool CreateDirectoryTree(const std::string& path, unsigned mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (path.empty() || path == "/") return false;
  std::string parent = DirectoryOf(path);
  if (parent != path && !CreateDirectoryTree(parent, mode)) return false;
  if (mkdir(path.c_str(), mode) == 0) {
    chmod(path.c_str(), mode);  // mkdir's mode is filtered by the umask
    // The folder exists either way; a failed flush leaves it at the mercy of
    // a power cut, as any file is before its flush, and is not a failure.
    FlushFolder(parent);
    return true;
  }
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ScopedFd OpenRegularFile(const std::string& path, int flags, unsigned mode, struct stat* info) {
  // O_NONBLOCK keeps the open of a FIFO without a partner (or of a device
  // that waits for a carrier) from blocking; it is cleared again once the
  // descriptor is known to be a regular file. F_SETFL changes only the
  // status flags (O_APPEND, O_NONBLOCK, ...), so the caller's flags without
  // O_NONBLOCK are the ones to set.
  ScopedFd fd(open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return ScopedFd();
  if (info) *info = st;
  return fd;
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a blocked wait looks at its deadline and at `giveUp`: the timer
// repeats, so a signal that came just before the flock began is followed by
// another.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// The signal that interrupts a blocked flock. Its handler does nothing and
// is installed without SA_RESTART, so the flock returns EINTR; the timer
// sends it to the waiting thread alone, and only while it waits.
int WakeSignal() { return SIGRTMIN + 3; }

void IgnoreWake(int) {}

bool InstallWakeHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = IgnoreWake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(WakeSignal(), &action, nullptr) == 0;
  }();
  return installed;
}

timespec TimespecOf(std::chrono::nanoseconds d) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

// A timer that sends WakeSignal to the calling thread every slice while it
// lives, with the signal unblocked in that thread.
class WakeTimer {
 public:
  WakeTimer() {
    if (!InstallWakeHandler()) return;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    if (pthread_sigmask(SIG_UNBLOCK, &wake, &saved_) != 0) return;
    masked_ = true;
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WakeSignal();
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    created_ = true;
    struct itimerspec every {};
    every.it_value = every.it_interval = TimespecOf(kWaitSlice);
    armed_ = timer_settime(timer_, 0, &every, nullptr) == 0;
  }
  ~WakeTimer() {
    // A signal still pending is delivered on the return from timer_delete,
    // before any other call could see EINTR.
    if (created_) timer_delete(timer_);
    if (masked_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;
  bool armed() const { return armed_; }

 private:
  sigset_t saved_{};
  timer_t timer_{};
  bool masked_ = false;
  bool created_ = false;
  bool armed_ = false;
};

bool GivenUp(const std::atomic<bool>* giveUp) { return giveUp && giveUp->load(std::memory_order_acquire); }

// Without a timer (none left to the process): tries again and again,
// sleeping between the tries.
bool PollForLock(int fd, Clock::time_point deadline, const std::atomic<bool>* giveUp) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    auto now = Clock::now();
    if (now >= deadline || GivenUp(giveUp)) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

}  // namespace

bool LockExclusive(int fd, std::chrono::milliseconds bound, const std::atomic<bool>* giveUp) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    break;
  }
  if (bound <= std::chrono::milliseconds(0) || GivenUp(giveUp)) return false;
  WakeTimer timer;
  if (!timer.armed()) return PollForLock(fd, deadline, giveUp);
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
    if (Clock::now() >= deadline || GivenUp(giveUp)) return false;
  }
}

namespace {

// Reads an open regular file whose `st` was just taken, to its end.
FileContent ReadOpenContent(int fd, const struct stat& st, size_t maxBytes) {
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return {ReadOutcome::TooLarge, {}};
  FileContent content{ReadOutcome::Read, {}};
  content.bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {ReadOutcome::Failed, {}};
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<size_t>(n) > maxBytes - content.bytes.size()) return {ReadOutcome::TooLarge, {}};
    content.bytes.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace

FileContent ReadFileContent(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK keeps the open of a FIFO from blocking; it is cleared once
  // the file is known to be a regular file.
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed, {}};
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return {ReadOutcome::Failed, {}};
  if (!S_ISREG(st.st_mode)) return {ReadOutcome::NotRegular, {}};
  if (fcntl(fd.get(), F_SETFL, 0) != 0) return {ReadOutcome::Failed, {}};
  return ReadOpenContent(fd.get(), st, maxBytes);
}

std::optional<std::string> ReadOpenFile(int fd, size_t maxBytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  FileContent content = ReadOpenContent(fd, st, maxBytes);
  if (content.outcome != ReadOutcome::Read) return std::nullopt;
  return std::move(content.bytes);
}

std::optional<std::string> ReadFile(const std::string& path, size_t maxBytes) {
  FileContent content = ReadFileContent(path, maxBytes);
  if (content.outcome != ReadOutcome::Read) return std::nullopt;
  return std::move(content.bytes);
}

namespace {

constexpr std::string_view kWriteMarker = ".ostrelle-write-";
constexpr size_t kUniqueLength = 6;  // mkostemp's XXXXXX

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CopyDescriptorToNewFile(int fd, const std::string& path, unsigned mode) {
  ScopedFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.valid()) return false;
  char buffer[65536];
  off_t offset = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    offset += n;
    if (!WriteAll(out.get(), std::string_view(buffer, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  // The mode asked for, whatever the umask took away.
  ok = ok && fchmod(out.get(), mode) == 0;
  if (!ok) unlink(path.c_str());
  return ok;
}

WriteOutcome AtomicWriteFile(const std::string& path, const std::string& bytes, unsigned mode) {
  std::string temp = path + std::string(kWriteMarker) + std::string(kUniqueLength, 'X');
  ScopedFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return {};
  bool ok = fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes) && fsync(fd.get()) == 0;
  fd.reset();
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return {};
  }
  // Renamed: every reader now sees the new bytes, whatever the flush gives.
  return {.replaced = true, .durable = FlushFolder(DirectoryOf(path))};
}

bool IsAbandonedWriteOf(std::string_view name, std::string_view target) {
  if (name.size() != target.size() + kWriteMarker.size() + kUniqueLength) return false;
  if (!name.starts_with(target) || name.substr(target.size(), kWriteMarker.size()) != kWriteMarker) return false;
  std::string_view unique = name.substr(name.size() - kUniqueLength);
  return std::all_of(unique.begin(), unique.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace ost
