/* A process that only runs a GLib main loop: the floor for idle memory. */
#include <glib.h>

int main(void) {
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_main_loop_run(loop);
  return 0;
}
