#include "feedback/ui/sandbox_probe.h"

#include <glib.h>

namespace ost::feedback_ui {

bool SandboxUsable() {
  const char* argv[] = {"bwrap",          "--ro-bind",     "/",           "/",
                        "--unshare-user-try", "--unshare-pid", "--unshare-ipc", "--unshare-net",
                        "--unshare-uts",  "--die-with-parent", "true",   nullptr};
  gint status = -1;
  gboolean ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

}  // namespace ost::feedback_ui
