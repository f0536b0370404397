/* SPDX-License-Identifier: MIT */
/* What stands in for the companion in the crash stack tests, chosen by
 * OSTRELLE_STAND_IN:
 * - "hang": holds the crash channel and never answers;
 * - "die": reads the crash handler's message, then ends at once;
 * - "die-tracing": reads it, stops the crashed thread with ptrace as the
 *   capture does, and ends while it holds it stopped (a companion killed
 *   during the capture);
 * - "refuse-ptrace": runs the real companion (OSTRELLE_REAL_COMPANION)
 *   under a seccomp filter that refuses ptrace with EPERM, as a sandbox
 *   or a strict Yama setting would.
 * It takes the companion's arguments "[-parentPidfd N] -crashChannel M". */
#define _GNU_SOURCE
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

static int crash_channel(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], "-crashChannel") == 0) return atoi(argv[i + 1]);
  return -1;
}

static int refuse_ptrace(void) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 1 /* EPERM */),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

int main(int argc, char **argv) {
  const char *mode = getenv("OSTRELLE_STAND_IN");
  if (!mode) return 2;
  if (strcmp(mode, "hang") == 0) {
    sleep(60);
    return 0;
  }
  if (strcmp(mode, "die") == 0 || strcmp(mode, "die-tracing") == 0) {
    /* The message's third field is the crashed thread. */
    int32_t message[10];
    ssize_t got = recv(crash_channel(argc, argv), message, sizeof message, 0);
    if (got < 12) return 1;
    if (strcmp(mode, "die-tracing") == 0) {
      pid_t tid = message[2];
      if (ptrace(PTRACE_SEIZE, tid, NULL, NULL) != 0 || ptrace(PTRACE_INTERRUPT, tid, NULL, NULL) != 0) return 5;
      int status = 0;
      if (waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) return 6;
      /* Long enough for the handler's own bound to pass, were the thread
       * not stopped. */
      sleep(6);
    }
    return 0;
  }
  if (strcmp(mode, "refuse-ptrace") == 0) {
    const char *real = getenv("OSTRELLE_REAL_COMPANION");
    if (!real || refuse_ptrace() != 0) return 3;
    argv[0] = (char *)real;
    execv(real, argv);
  }
  return 4;
}
