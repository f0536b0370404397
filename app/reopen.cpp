// SPDX-License-Identifier: MIT
#include "app/reopen.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/detached_start.h"
#include "platform/start_environment.h"

namespace ost {

bool MayReopen(const ReopenFacts& facts) {
  return facts.parentCrashed && facts.executableIdentified && facts.executablePresent && !facts.alreadyStarted;
}

ReopenFacts ParentReopen::facts() const {
  bool identified = !launch_.executable.empty();
  struct stat info {};
  // Present means a regular file this process may execute, with the same device and inode as the
  // file opened at start; a file put at that path since fails.
  bool present = identified && stat(launch_.executable.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                 access(launch_.executable.c_str(), X_OK) == 0 && SameFile(launch_.executable, launch_.file.get());
  return ReopenFacts{crashed_, identified, present, started_};
}

bool ParentReopen::available() const { return MayReopen(facts()); }

bool ParentReopen::start() {
  // The facts are worked out again on each call, so after a successful start alreadyStarted
  // refuses a second one.
  if (!available()) return false;
  // On failure started_ stays false, so the restart can still be offered.
  started_ = StartDetached(DetachedProgram{launch_.executable, launch_.arguments, launch_.workingFolder,
                                           StartEnvironment(), launch_.file.get()});
  return started_;
}

}  // namespace ost
