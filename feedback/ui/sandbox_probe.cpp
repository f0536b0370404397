#include "feedback/ui/sandbox_probe.h"

#include <errno.h>
#include <glib.h>
#include <sys/wait.h>

namespace ost::feedback_ui {

SandboxProbe::SandboxProbe() {
  const char* argv[] = {"bwrap",          "--ro-bind",     "/",           "/",
                        "--unshare-user-try", "--unshare-pid", "--unshare-ipc", "--unshare-net",
                        "--unshare-uts",  "--die-with-parent", "true",   nullptr};
  GPid pid = 0;
  // Reaped by usable() with waitpid, not by a child watch of GLib's.
  if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                             G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &pid, nullptr))
    child_ = pid;
}

SandboxProbe::~SandboxProbe() { usable(); }

bool SandboxProbe::usable() {
  if (answered_) return usable_;
  answered_ = true;
  if (child_ <= 0) return usable_ = false;
  int status = 0;
  pid_t done;
  do done = waitpid(child_, &status, 0);
  while (done < 0 && errno == EINTR);
  child_ = -1;
  return usable_ = done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ost::feedback_ui
