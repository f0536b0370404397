// SPDX-License-Identifier: MIT
#include "platform/process_end.h"

#include <ftw.h>
#include <stdio.h>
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

std::set<std::string>& FoldersToRemove() {
  static auto* folders = new std::set<std::string>;
  return *folders;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

void RemoveFolderAtEnd(const std::string& path) {
  std::lock_guard lock(FilesLock());
  FoldersToRemove().insert(path);
}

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
    // Depth first, so each folder is empty by the time it is removed.
    for (const auto& path : FoldersToRemove()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  _exit(status);
}

}  // namespace ost
