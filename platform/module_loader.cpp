#include "platform/module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>

#include "platform/system_info.h"

namespace ost {
namespace {

ScopedFd Bind(const std::string& path) { return ScopedFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

std::string ModulePath(const char* file) {
  return JoinPath(DirectoryOf(ExecutableDirectory()), std::string("lib/ostrelle/") + file);
}

}  // namespace

ModuleLoader::ModuleLoader(std::string path) : path_(std::move(path)), file_(Bind(path_)) {}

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

ModuleLoader& HttpTransportModule() {
  static ModuleLoader* module = new ModuleLoader(ModulePath("libost_http_curl.so"));
  return *module;
}

ModuleLoader& FeedbackUiModule() {
  static ModuleLoader* module = new ModuleLoader(ModulePath("libost_feedback_ui.so"));
  return *module;
}

void BindModules() {
  HttpTransportModule();
  FeedbackUiModule();
}

}  // namespace ost
