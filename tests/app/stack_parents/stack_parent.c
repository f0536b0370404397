/* SPDX-License-Identifier: MIT */
/* A parent application of known shape for the crash stack tests: starts the
 * companion given as its first argument through the parent-side library,
 * catches its crashes, says "companion <pid>" and then crashes in the way
 * the line it reads names. Built without optimisation, so that every
 * function keeps its own frame.
 *
 * Usage: stack_parent COMPANION [--earlier-handler | --ignore-trap | --no-catch]
 * With --earlier-handler it installs a SIGSEGV handler of its own first,
 * which writes "earlier handler" and returns; with --ignore-trap it ignores
 * SIGTRAP first ("raise-trap" then raises one and says "survived"); with
 * --no-catch it does not
 * catch its crashes (the benchmarks' stackless floor). At the end of its
 * input it exits 0. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ostrelle_parent.h"
#include "stack_library.h"

/* Exported (the executable is linked with -rdynamic): its name survives
 * stripping, in .dynsym. */
__attribute__((noinline)) void crash_here(volatile int *where) { *where = 1; }

/* Not exported: only .symtab names it. */
__attribute__((noinline)) static void level_two(volatile int *where) {
  crash_here(where);
  __asm__ volatile("");
}

/* Ends only when the stack does. */
static volatile int forever = 1;
__attribute__((noinline)) static int overflow(int depth) {
  volatile char page[4096];
  page[0] = (char)depth;
  return forever ? overflow(depth + 1) + page[0] : 0;
}

static void *crashing_thread(void *unused) {
  (void)unused;
  level_two(NULL);
  return NULL;
}

static int blocker[2];
static void *blocked_thread(void *unused) {
  (void)unused;
  char c;
  while (read(blocker[0], &c, 1) != 0) {
  }
  return NULL;
}

static void earlier_handler(int signal) {
  (void)signal;
  static const char text[] = "earlier handler\n";
  ssize_t written = write(1, text, sizeof text - 1);
  (void)written;
}

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (argc > 2 && strcmp(argv[2], "--earlier-handler") == 0) signal(SIGSEGV, earlier_handler);
  if (argc > 2 && strcmp(argv[2], "--ignore-trap") == 0) signal(SIGTRAP, SIG_IGN);
  ost_companion *companion = NULL;
  if (ost_companion_start(argv[1], &companion) != 0) return 3;
  int caught = argc > 2 && strcmp(argv[2], "--no-catch") == 0 ? -1 : ost_companion_catch_crashes(companion);
  printf("companion %d %d\n", (int)ost_companion_pid(companion), caught);
  fflush(stdout);

  char line[4096];
  /* "load PATH" maps a library and says "loaded"; any other line ends the
   * run its way. */
  for (;;) {
    if (!fgets(line, sizeof line, stdin)) return 0;
    line[strcspn(line, "\n")] = '\0';
    if (strncmp(line, "load ", 5) != 0) break;
    printf("%s\n", dlopen(line + 5, RTLD_NOW | RTLD_LOCAL) ? "loaded" : dlerror());
    fflush(stdout);
  }
  if (strcmp(line, "segv-main") == 0) {
    level_two(NULL);
  } else if (strcmp(line, "segv-thread") == 0) {
    pthread_t thread;
    pthread_create(&thread, NULL, crashing_thread, NULL);
    for (;;) sleep(10);
  } else if (strcmp(line, "overflow") == 0) {
    return overflow(0);
  } else if (strcmp(line, "null-call") == 0) {
    void (*volatile call)(void) = NULL;
    call();
  } else if (strcmp(line, "raise-trap") == 0) {
    raise(SIGTRAP);
    printf("survived\n");
    fflush(stdout);
    ost_companion_release(companion);
    return 0;
  } else if (strcmp(line, "segv-library") == 0) {
    stack_library_crash(NULL);
  } else if (strncmp(line, "threads ", 8) == 0) {
    if (pipe(blocker) != 0) return 4;
    for (int i = atoi(line + 8); i > 0; i--) {
      pthread_t thread;
      if (pthread_create(&thread, NULL, blocked_thread, NULL) != 0) return 5;
    }
    level_two(NULL);
  } else if (strcmp(line, "fork-child") == 0) {
    /* A child of the application crashes: it ends by its signal at once,
     * and the application goes on to end normally. */
    long long start = now_ms();
    pid_t child = fork();
    if (child == 0) level_two(NULL);
    int status = 0;
    waitpid(child, &status, 0);
    printf("child %d %lld\n", WIFSIGNALED(status) ? WTERMSIG(status) : -1, now_ms() - start);
    fflush(stdout);
    ost_companion_release(companion);
    return 0;
  }
  return 1;
}
