// SPDX-License-Identifier: MIT
#pragma once
// The companion's plug-in modules (the HTTP transport, the feedback window).
// Each module file is bound when the process starts, by an open descriptor,
// and loaded through that descriptor only when first needed: a package
// upgrade that replaces the file in between cannot load a different build
// into a running companion, and a process that never needs a module never
// pays for loading it. A failed bind or load is not remembered: the next
// use tries again (binding the file anew if it could not be bound before).
// Binding never blocks: a FIFO or a device in place of a module file counts
// as a missing module. Without /proc the bound file is loaded from a copy
// in the run's private folder (see run_folder.h).

#include <mutex>
#include <string>

#include "platform/files.h"

namespace ost {

class ModuleLoader {
 public:
  // Binds `path` now (opens it read-only); nothing is loaded yet. An empty
  // path binds nothing, ever.
  explicit ModuleLoader(std::string path);
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // The address of the module's exported `name`, loading the bound file on
  // first use (local symbols, all resolved at once). Nothing when the file
  // could not be bound or loaded, or lacks `name`; the next call tries
  // again. A loaded module stays loaded for the life of the process. Any
  // thread.
  void* symbol(const char* name);

 private:
  bool load();        // with mutex_ held
  void* loadCopy();   // with mutex_ held

  const std::string path_;
  std::mutex mutex_;
  ScopedFd file_;
  void* handle_ = nullptr;
};

// The path of the module file `file` of this installation, in lib/ostrelle/
// beside bin/ (the build tree mirrors the install tree); empty when the
// installation cannot be found (see InstallationDirectory), so that the
// module never loads rather than being looked for elsewhere. Each owner of a
// module names its own file: this folder knows none of them but the HTTP
// transport's (see http_session.h).
std::string InstalledModulePath(const char* file);

}  // namespace ost
