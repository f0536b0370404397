#include "platform/process_end.h"

#include <unistd.h>

#include <mutex>
#include <set>

namespace ost {
namespace {

std::mutex& FilesLock() {
  static std::mutex lock;
  return lock;
}

// Never destroyed: EndProcess may run while statics are being torn down.
std::set<std::string>& FilesToRemove() {
  static auto* files = new std::set<std::string>;
  return *files;
}

}  // namespace

void RemoveFileAtEnd(const std::string& path) {
  std::lock_guard lock(FilesLock());
  FilesToRemove().insert(path);
}

void KeepFileAtEnd(const std::string& path) {
  std::lock_guard lock(FilesLock());
  FilesToRemove().erase(path);
}

void EndProcess(int status) {
  {
    std::lock_guard lock(FilesLock());
    for (const auto& path : FilesToRemove()) unlink(path.c_str());
  }
  _exit(status);
}

}  // namespace ost
