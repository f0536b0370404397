// SPDX-License-Identifier: MIT
#include "app/silent_output.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "platform/files.h"

namespace ost {
namespace {

GLogWriterOutput DropLogMessage(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  // Handled: GLib neither prints it nor falls back to its own writer. A
  // fatal message still ends the process after this returns.
  return G_LOG_WRITER_HANDLED;
}

void DropText(const gchar*) {}

void PointAtNull(int fd) {
  ScopedFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null.valid() && null.get() != fd) dup2(null.get(), fd);
}

}  // namespace

void SilenceOutput() {
  // Messages logged through g_log and its kin reach the writer; so do the
  // older handler-based calls, whose default handler forwards to it.
  g_log_set_writer_func(DropLogMessage, nullptr, nullptr);
  g_set_print_handler(DropText);
  g_set_printerr_handler(DropText);
  PointAtNull(STDOUT_FILENO);
  if (!kStandardErrorKept) PointAtNull(STDERR_FILENO);
}

}  // namespace ost
