/* SPDX-License-Identifier: MIT */
#define _GNU_SOURCE
#include "ostrelle_parent.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef OSTRELLE_COMPANION_PATH
#define OSTRELLE_COMPANION_PATH "/usr/libexec/ostrelle/ostrelle-companion"
#endif
#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char **environ;

struct ost_companion {
  pid_t pid;
  int pipe_write; /* -1 once closed */
  int pidfd;      /* -1 where the kernel has no pidfd */
  int crash_channel; /* this end of the crash channel; -1 once handed to the handler */
  int ended;
};

const char *ost_companion_default_path(void) { return OSTRELLE_COMPANION_PATH; }

/* The descriptor number and option by which the companion gets a pidfd on
 * the application: the application may end before the companion has even
 * started, and the orphan's new parent (a subreaper such as the user's
 * service manager) must not pass for the application. */
#define HANDLE_FD 3
#define HANDLE_FD_TEXT "3"
#define HANDLE_OPTION "-parentPidfd"
/* The crash channel follows it: descriptor 4, or 3 without a pidfd. */
#define CRASH_OPTION "-crashChannel"

/* A close-on-exec pidfd on this process, numbered above HANDLE_FD so that
 * the spawn's dup2 onto HANDLE_FD always makes a fresh, inheritable copy;
 * -1 where the kernel has no pidfds. */
static int open_self_handle(void) {
  int raw = (int)syscall(SYS_pidfd_open, getpid(), 0);
  if (raw < 0) return -1;
  int handle = fcntl(raw, F_DUPFD_CLOEXEC, HANDLE_FD + 2);
  close(raw);
  return handle;
}

/* A close-on-exec copy of `fd` numbered above the descriptors the spawn
 * places, closing `fd`; -1 (and `fd` closed) on failure. */
static int move_above_placed(int fd) {
  if (fd < 0) return -1;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, HANDLE_FD + 2);
  close(fd);
  return moved;
}

static int spawn(const char *path, int pipe_read, int self_handle, int crash_end, pid_t *pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  sigset_t all, none;
  int err = posix_spawn_file_actions_init(&actions);
  if (err) return err;
  err = posix_spawnattr_init(&attr);
  if (err) {
    posix_spawn_file_actions_destroy(&actions);
    return err;
  }
  /* Standard input on the pipe, output and error on /dev/null, the handle
   * on this process as HANDLE_FD when there is one, nothing else:
   * descriptors the application opened without close-on-exec stay behind.
   * The companion starts with default signal handling whatever the
   * application blocks or ignores. */
  sigfillset(&all);
  sigemptyset(&none);
  char *argv[6];
  int argc = 0, next_fd = HANDLE_FD;
  char crash_fd_text[2] = {0, 0};
  argv[argc++] = (char *)path;
  if (self_handle >= 0) {
    argv[argc++] = HANDLE_OPTION;
    argv[argc++] = HANDLE_FD_TEXT;
    next_fd++;
  }
  int crash_fd = next_fd;
  if (crash_end >= 0) {
    crash_fd_text[0] = (char)('0' + crash_fd);
    argv[argc++] = CRASH_OPTION;
    argv[argc++] = crash_fd_text;
    next_fd++;
  }
  argv[argc] = NULL;
  int first_closed = next_fd;
  if (!(err = posix_spawn_file_actions_adddup2(&actions, pipe_read, 0)) &&
      !(err = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0)) &&
      !(err = posix_spawn_file_actions_adddup2(&actions, 1, 2)) &&
      !(err = self_handle >= 0 ? posix_spawn_file_actions_adddup2(&actions, self_handle, HANDLE_FD) : 0) &&
      !(err = crash_end >= 0 ? posix_spawn_file_actions_adddup2(&actions, crash_end, crash_fd) : 0) &&
      !(err = posix_spawn_file_actions_addclosefrom_np(&actions, first_closed)) &&
      !(err = posix_spawnattr_setsigdefault(&attr, &all)) &&
      !(err = posix_spawnattr_setsigmask(&attr, &none)) &&
      !(err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)))
    err = posix_spawn(pid, path, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

int ost_companion_start(const char *path, ost_companion **out) {
  if (!out) return EINVAL;
  *out = NULL;
  if (!path) path = OSTRELLE_COMPANION_PATH;
  ost_companion *companion = calloc(1, sizeof *companion);
  if (!companion) return ENOMEM;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    int err = errno;
    free(companion);
    return err;
  }
  int self_handle = open_self_handle();
  /* The crash channel: a packet socket pair, so that the handler learns at
   * once when the companion has ended (its end closes). Without one the
   * companion starts all the same; it then records no stacks. */
  int crash[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, crash) == 0)
    crash[1] = move_above_placed(crash[1]);
  if (crash[1] < 0 && crash[0] >= 0) {
    close(crash[0]);
    crash[0] = -1;
  }
  int err = spawn(path, fds[0], self_handle, crash[1], &companion->pid);
  close(fds[0]);
  if (self_handle >= 0) close(self_handle);
  if (crash[1] >= 0) close(crash[1]);
  if (err) {
    close(fds[1]);
    if (crash[0] >= 0) close(crash[0]);
    free(companion);
    return err;
  }
  companion->pipe_write = fds[1];
  companion->crash_channel = crash[0];
  companion->pidfd = (int)syscall(SYS_pidfd_open, companion->pid, 0);
  if (companion->pidfd >= 0) fcntl(companion->pidfd, F_SETFD, FD_CLOEXEC);
  *out = companion;
  return 0;
}

int ost_companion_send(ost_companion *companion, enum ost_command command) {
  if (!companion || companion->pipe_write < 0) return companion ? EPIPE : EINVAL;
  /* A write to a pipe without a reader raises SIGPIPE in the writing thread.
   * Block it around the write and take back one that this write raised, so
   * the application never sees it, whatever its own disposition. */
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  int already_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  unsigned char byte = (unsigned char)command;
  ssize_t written;
  do {
    written = write(companion->pipe_write, &byte, 1);
  } while (written < 0 && errno == EINTR);
  int err = written == 1 ? 0 : (written < 0 ? errno : EIO);
  if (err == EPIPE && !already_pending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, NULL, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  return err;
}

static void reap(ost_companion *companion) {
  siginfo_t info;
  if (companion->pidfd >= 0)
    waitid((idtype_t)P_PIDFD, (id_t)companion->pidfd, &info, WEXITED | WNOHANG);
  else
    waitpid(companion->pid, NULL, WNOHANG);
}

int ost_companion_running(ost_companion *companion) {
  if (!companion || companion->ended) return 0;
  if (companion->pidfd >= 0) {
    struct pollfd p = {companion->pidfd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return 1;
  } else {
    /* Without pidfds: the process is gone once it can be reaped, or once
     * someone else has reaped it. */
    pid_t r = waitpid(companion->pid, NULL, WNOHANG);
    if (r == 0) return 1;
    companion->ended = 1;
    return 0;
  }
  reap(companion);
  companion->ended = 1;
  return 0;
}

pid_t ost_companion_pid(const ost_companion *companion) { return companion ? companion->pid : -1; }

void ost_companion_release(ost_companion *companion) {
  if (!companion) return;
  if (companion->pipe_write >= 0) close(companion->pipe_write);
  if (companion->crash_channel >= 0) close(companion->crash_channel);
  if (!companion->ended) ost_companion_running(companion); /* reaps an ended companion */
  if (companion->pidfd >= 0) close(companion->pidfd);
  free(companion);
}

/* The crash handler.
 *
 * What it tells the companion: one packet of this fixed layout, in the
 * byte order of this machine. The companion answers with one byte once it
 * has read the stacks (or given up). */
struct ost_crash_message {
  uint32_t magic; /* OST_CRASH_MAGIC */
  int32_t pid;
  int32_t tid;
  int32_t signal;
  int32_t code;
  int32_t reserved;
  uint64_t address; /* the fault address */
  uint64_t context; /* the address of the handler's ucontext */
};
#define OST_CRASH_MAGIC 0x4f535431u /* "OST1" */
/* How long the handler waits for the companion's answer. */
#define CRASH_ANSWER_WAIT_MS 5000

static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
#define CRASH_SIGNAL_COUNT (sizeof crash_signals / sizeof crash_signals[0])

static struct {
  int channel;     /* the crash channel; -1 before ost_companion_catch_crashes */
  pid_t pid;       /* the process that installed the handlers */
  pid_t companion; /* the companion, allowed to trace this process */
  struct sigaction earlier[CRASH_SIGNAL_COUNT];
} crash_state = {.channel = -1};
static atomic_flag crash_handling = ATOMIC_FLAG_INIT;
static atomic_int crash_installed = 0;

static int crash_signal_index(int signal) {
  for (size_t i = 0; i < CRASH_SIGNAL_COUNT; i++)
    if (crash_signals[i] == signal) return (int)i;
  return -1;
}

/* Ends the process with `signal` by its default action, as though no
 * handler had been installed. */
static void die_by_default(int signal) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, NULL);
  syscall(SYS_tgkill, (pid_t)syscall(SYS_getpid), (pid_t)syscall(SYS_gettid), signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  /* A signal whose default action does not end the process (the
   * application blocked it in a way the kernel keeps): end it anyway. */
  _exit(128 + signal);
}

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Tells the companion and waits for its answer, within the bound. */
static void tell_companion(int signal, const siginfo_t *info, void *context) {
  int channel = crash_state.channel;
  if (channel < 0) return;
  /* A companion that has ended closed its end, and its process id may
   * since name another process: that one is never allowed to trace. */
  struct pollfd alive = {channel, POLLOUT, 0};
  if (poll(&alive, 1, 0) < 0 || (alive.revents & (POLLHUP | POLLERR))) return;
  prctl(PR_SET_PTRACER, (unsigned long)crash_state.companion, 0, 0, 0);
  struct ost_crash_message message;
  memset(&message, 0, sizeof message);
  message.magic = OST_CRASH_MAGIC;
  message.pid = (int32_t)crash_state.pid;
  message.tid = (int32_t)syscall(SYS_gettid);
  message.signal = signal;
  message.code = info ? info->si_code : 0;
  message.address = info ? (uint64_t)(uintptr_t)info->si_addr : 0;
  message.context = (uint64_t)(uintptr_t)context;
  ssize_t sent;
  do {
    sent = send(channel, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent != (ssize_t)sizeof message) return;
  long long deadline = now_ms() + CRASH_ANSWER_WAIT_MS;
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) return;
    struct pollfd p = {channel, POLLIN, 0};
    int ready = poll(&p, 1, (int)left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    /* The answer, or the end of a companion that ended meanwhile. */
    char answer;
    recv(channel, &answer, 1, MSG_DONTWAIT);
    return;
  }
}

static void crash_handler(int signal, siginfo_t *info, void *context) {
  int saved_errno = errno;
  int index = crash_signal_index(signal);
  /* A signal the application ignored, sent to it (kill, raise: no fault),
   * stays ignored. */
  if (index >= 0 && crash_state.earlier[index].sa_handler == SIG_IGN &&
      !(crash_state.earlier[index].sa_flags & SA_SIGINFO) && info && info->si_code <= 0)
    return;
  /* A second crash, in this thread or another, while one is handled; or a
   * forked child of the application, which the companion does not watch:
   * nothing to tell. */
  int first = !atomic_flag_test_and_set(&crash_handling);
  if (first && (pid_t)syscall(SYS_getpid) == crash_state.pid) tell_companion(signal, info, context);
  if (!first) die_by_default(signal);
  /* The application's own earlier handler runs as it would have. */
  if (index >= 0) {
    const struct sigaction *earlier = &crash_state.earlier[index];
    if (earlier->sa_flags & SA_SIGINFO) {
      if (earlier->sa_sigaction) {
        errno = saved_errno;
        earlier->sa_sigaction(signal, info, context);
      }
    } else if (earlier->sa_handler != SIG_DFL && earlier->sa_handler != SIG_IGN) {
      errno = saved_errno;
      earlier->sa_handler(signal);
    }
  }
  die_by_default(signal);
}

/* An alternate signal stack for the calling thread, unless it has one. */
static int ensure_alternate_stack(void) {
  stack_t current;
  if (sigaltstack(NULL, &current) != 0) return errno;
  if (!(current.ss_flags & SS_DISABLE)) return 0;
  size_t size = 64 * 1024;
  if (size < (size_t)SIGSTKSZ * 4) size = (size_t)SIGSTKSZ * 4;
  void *memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return errno;
  stack_t stack = {.ss_sp = memory, .ss_flags = 0, .ss_size = size};
  if (sigaltstack(&stack, NULL) != 0) {
    int err = errno;
    munmap(memory, size);
    return err;
  }
  return 0;
}

int ost_companion_catch_crashes(ost_companion *companion) {
  if (!companion) return EINVAL;
  if (atomic_load(&crash_installed)) return EALREADY;
  if (companion->crash_channel < 0) return ENOTSUP;
  int expected = 0;
  if (!atomic_compare_exchange_strong(&crash_installed, &expected, 1)) return EALREADY;
  int err = ensure_alternate_stack();
  if (err) {
    atomic_store(&crash_installed, 0);
    return err;
  }
  crash_state.channel = companion->crash_channel;
  crash_state.pid = getpid();
  crash_state.companion = companion->pid;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = crash_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  /* The other crash signals wait while one is handled; one raised by a
   * fault meanwhile takes the default action (the kernel unblocks it). */
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < CRASH_SIGNAL_COUNT; i++) sigaddset(&action.sa_mask, crash_signals[i]);
  for (size_t i = 0; i < CRASH_SIGNAL_COUNT; i++) {
    if (sigaction(crash_signals[i], &action, &crash_state.earlier[i]) != 0) {
      err = errno;
      while (i-- > 0) sigaction(crash_signals[i], &crash_state.earlier[i], NULL);
      crash_state.channel = -1;
      atomic_store(&crash_installed, 0);
      return err;
    }
  }
  /* The handler owns the channel from now on, for the life of the process:
   * releasing the handle keeps it. */
  companion->crash_channel = -1;
  return 0;
}
