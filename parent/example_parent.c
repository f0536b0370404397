/* An example parent application: starts the companion and forwards every
 * command byte typed on standard input ("i" files HELPER_INSTALL_FAILED,
 * "m" opens the feedback form; see the companion's manual page). Ends at
 * end of input; the companion then ends too.
 * Usage: ostrelle-example-parent [companion-path] */
#include <stdio.h>
#include <string.h>

#include "ostrelle_parent.h"

int main(int argc, char **argv) {
  ost_companion *companion = NULL;
  int err = ost_companion_start(argc > 1 ? argv[1] : NULL, &companion);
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
