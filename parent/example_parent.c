/* SPDX-License-Identifier: MIT */
/* An example parent application: starts the companion and forwards every
 * command byte typed on standard input ("i" files HELPER_INSTALL_FAILED,
 * "m" opens the feedback form; see the companion's manual page). Ends at
 * end of input; the companion then ends too.
 * Usage: ostrelle-example-parent [companion-path]
 * Without a path it starts the companion built beside it (the build tree's
 * bin/), or else the installed one: what ost_companion_start(NULL, ...)
 * starts. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ostrelle_parent.h"

/* The companion in this program's own folder when there is one there, else
 * NULL (the installed companion). */
static const char *companion_beside_me(void) {
  static char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return NULL;
  path[n] = '\0';
  char *slash = strrchr(path, '/');
  const char name[] = "ostrelle-companion";
  if (!slash || (size_t)(slash + 1 - path) + sizeof name > sizeof path) return NULL;
  memcpy(slash + 1, name, sizeof name);
  return access(path, X_OK) == 0 ? path : NULL;
}

int main(int argc, char **argv) {
  ost_companion *companion = NULL;
  int err = ost_companion_start(argc > 1 ? argv[1] : companion_beside_me(), &companion);
  if (err) {
    fprintf(stderr, "could not start the companion: %s\n", strerror(err));
    return 1;
  }
  printf("companion %d\n", (int)ost_companion_pid(companion));
  fflush(stdout);
  int c;
  while ((c = getchar()) != EOF) {
    if (c == '\n') continue;
    if (ost_companion_send(companion, (enum ost_command)c) != 0) {
      fprintf(stderr, "the companion has ended\n");
      break;
    }
  }
  ost_companion_release(companion);
  return 0;
}
