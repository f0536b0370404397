// SPDX-License-Identifier: MIT
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/run_folder.h"
#include "platform/system_info.h"

namespace ost {
namespace {

// Never blocks: a FIFO or a device in place of a module counts as a missing
// module, bound again at the next use.
ScopedFd Bind(const std::string& path) {
  if (path.empty()) return ScopedFd();
  return OpenRegularFile(path, O_RDONLY);
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

std::string InstalledModulePath(const char* file) {
  auto installation = InstallationDirectory();
  return installation ? JoinPath(*installation, std::string("lib/ostrelle/") + file) : std::string();
}

ModuleLoader::ModuleLoader(std::string path) : path_(std::move(path)), file_(Bind(path_)) {}

// Without /proc the descriptor has no link name to load by: the bound file is
// copied into the run's private folder and the copy is loaded. It stays for
// the life of the process and goes with the folder.
void* ModuleLoader::loadCopy() {
  auto folder = RunFolder();
  if (!folder || !AllowsExecution(*folder)) return nullptr;
  std::string copy = JoinPath(*folder, "module-" + BaseName(path_));
  // A copy that did not load before is replaced by one of the file bound now.
  unlink(copy.c_str());
  if (!CopyDescriptorToNewFile(file_.get(), copy, 0500)) return nullptr;
  void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) unlink(copy.c_str());
  return handle;
}

bool ModuleLoader::load() {
  if (handle_) return true;
  if (!file_.valid()) file_ = Bind(path_);
  if (!file_.valid()) return false;
  // The loader reads the file through the descriptor's own link, so it gets
  // the very file that was bound, whatever now lies at path_.
  std::string bound = "/proc/self/fd/" + std::to_string(file_.get());
  // The descriptor stays open once loaded, so that its link name is never
  // reused for another module while this one is loaded.
  handle_ = dlopen(bound.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && access(bound.c_str(), F_OK) != 0) handle_ = loadCopy();
  // A file that does not load (caught half-written by an upgrade, say) is
  // bound anew at the next use.
  if (!handle_) file_.reset();
  return handle_ != nullptr;
}

void* ModuleLoader::symbol(const char* name) {
  std::lock_guard lock(mutex_);
  if (!load()) return nullptr;
  return dlsym(handle_, name);
}

}  // namespace ost
