// SPDX-License-Identifier: MIT
// What any C++ program of the companion's shape costs before its own work:
// the GLib loop of glib_idle.c with one watch on standard input, in a C++
// executable that loads the system's C++ runtime and runs one thread that
// only waits, as the companion's parent watch does. Measured beside the
// GLib floor, it shows how much of the companion's figure is the runtime's.
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

gboolean Drain(GIOChannel* channel, GIOCondition condition, gpointer) {
  char buffer[64];
  if (condition & G_IO_IN && read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  // One use of the runtime's strings, as any C++ program makes.
  std::string name = "cxx_idle " + std::to_string(getpid());
  std::thread([] {
    for (;;) poll(nullptr, 0, -1);
  }).detach();
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), Drain, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return name.empty();
}
