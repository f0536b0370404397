#define _GNU_SOURCE
#include "ostrelle_parent.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

/* A close-on-exec pidfd on this process, numbered above HANDLE_FD so that
 * the spawn's dup2 onto HANDLE_FD always makes a fresh, inheritable copy;
 * -1 where the kernel has no pidfds. */
static int open_self_handle(void) {
  int raw = (int)syscall(SYS_pidfd_open, getpid(), 0);
  if (raw < 0) return -1;
  int handle = fcntl(raw, F_DUPFD_CLOEXEC, HANDLE_FD + 1);
  close(raw);
  return handle;
}

static int spawn(const char *path, int pipe_read, int self_handle, pid_t *pid) {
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
  char *const with_handle[] = {(char *)path, HANDLE_OPTION, HANDLE_FD_TEXT, NULL};
  char *const without_handle[] = {(char *)path, NULL};
  char *const *argv = self_handle >= 0 ? with_handle : without_handle;
  int first_closed = self_handle >= 0 ? HANDLE_FD + 1 : HANDLE_FD;
  if (!(err = posix_spawn_file_actions_adddup2(&actions, pipe_read, 0)) &&
      !(err = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0)) &&
      !(err = posix_spawn_file_actions_adddup2(&actions, 1, 2)) &&
      !(err = self_handle >= 0 ? posix_spawn_file_actions_adddup2(&actions, self_handle, HANDLE_FD) : 0) &&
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
  int err = spawn(path, fds[0], self_handle, &companion->pid);
  close(fds[0]);
  if (self_handle >= 0) close(self_handle);
  if (err) {
    close(fds[1]);
    free(companion);
    return err;
  }
  companion->pipe_write = fds[1];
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
  if (!companion->ended) ost_companion_running(companion); /* reaps an ended companion */
  if (companion->pidfd >= 0) close(companion->pidfd);
  free(companion);
}
