/* SPDX-License-Identifier: MIT */
/* The floor of the companion's start-up and idle figures: a process that
   only runs a GLib main loop with one watch on its standard input, as the
   companion waits on its command channel. */
#include <glib.h>
#include <unistd.h>

static gboolean Drain(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)data;
  char buffer[64];
  if (condition & G_IO_IN && read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  /* At end of input the watch goes, or it would fire for ever. */
  return G_SOURCE_REMOVE;
}

int main(void) {
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, Drain, NULL);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_main_loop_run(loop);
  return 0;
}
