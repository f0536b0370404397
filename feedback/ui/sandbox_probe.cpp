// SPDX-License-Identifier: MIT
#include "feedback/ui/sandbox_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace ost::feedback_ui {

SandboxProbe::SandboxProbe(const char* bubblewrap) {
  const char* argv[] = {bubblewrap,          "--ro-bind",     "/",           "/",
                        "--unshare-user-try", "--unshare-pid", "--unshare-ipc", "--unshare-net",
                        "--unshare-uts",  "--die-with-parent", "/bin/true", nullptr};
  // posix_spawn does not copy the page tables of this large process, as a
  // fork would (about 10 ms once WebKit is loaded).
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: the file WebKit runs, whatever PATH says.
  if (posix_spawn(&pid, bubblewrap, &actions, nullptr, const_cast<char**>(argv), environ) == 0) child_ = pid;
  posix_spawn_file_actions_destroy(&actions);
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
