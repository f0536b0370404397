/* SPDX-License-Identifier: MIT */
/* A parent application for the restart tests.
 *
 *   reopen-test-parent <report-file> <companion> [more arguments...]
 *
 * First run (no "<report-file>.first" yet): marks the first run, starts the
 * companion with its standard input on a pipe and with descriptor 20 open
 * and inheritable (a descriptor a restart must not pass on), prints
 * "companion <pid>" and then follows lines on its own standard input:
 * "send <bytes>" writes the bytes to the companion, "crash" dies from
 * SIGSEGV.
 *
 * Started again (the marker exists): writes what it was started with to
 * <report-file> (through a rename, so the file appears whole) and exits 0:
 * "arg <argument>", "cwd <folder>", "fd <n> <target>" for each open
 * descriptor, "sid <session>", "pid <pid>", "env <NAME=value>". */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static int report_start(int argc, char** argv) {
  char temporary[PATH_MAX];
  snprintf(temporary, sizeof temporary, "%s.partial", argv[1]);
  FILE* out = fopen(temporary, "w");
  if (!out) return 1;
  for (int i = 0; i < argc; ++i) fprintf(out, "arg %s\n", argv[i]);
  char folder[PATH_MAX];
  fprintf(out, "cwd %s\n", getcwd(folder, sizeof folder) ? folder : "?");
  DIR* fds = opendir("/proc/self/fd");
  if (fds) {
    struct dirent* entry;
    while ((entry = readdir(fds))) {
      if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(fds) || atoi(entry->d_name) == fileno(out))
        continue;
      char link[sizeof "/proc/self/fd/" + sizeof entry->d_name], target[PATH_MAX];
      snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
      ssize_t n = readlink(link, target, sizeof target - 1);
      target[n > 0 ? n : 0] = '\0';
      fprintf(out, "fd %s %s\n", entry->d_name, target);
    }
    closedir(fds);
  }
  fprintf(out, "sid %d\npid %d\n", (int)getsid(0), (int)getpid());
  for (char** e = environ; *e; ++e) fprintf(out, "env %s\n", *e);
  if (fclose(out) != 0) return 1;
  return rename(temporary, argv[1]) == 0 ? 0 : 1;
}

static pid_t start_companion(const char* companion, int* input) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  int loose = open("/dev/null", O_RDONLY);
  if (loose < 0 || dup2(loose, 20) != 20) return -1;
  close(loose);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[0], 0);
    execl(companion, companion, (char*)NULL);
    _exit(127);
  }
  close(pipe_fds[0]);
  *input = pipe_fds[1];
  return pid;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  char marker[PATH_MAX];
  snprintf(marker, sizeof marker, "%s.first", argv[1]);
  if (access(marker, F_OK) == 0) return report_start(argc, argv);
  int fd = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  close(fd);
  signal(SIGPIPE, SIG_IGN);
  int input = -1;
  pid_t companion = start_companion(argv[2], &input);
  if (companion < 0) return 1;
  printf("companion %d\n", (int)companion);
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    if (strncmp(line, "send ", 5) == 0) {
      ssize_t n = write(input, line + 5, strcspn(line + 5, "\n"));
      (void)n;
    } else if (strncmp(line, "crash", 5) == 0) {
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
    }
  }
  return 0;
}
