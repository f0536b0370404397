// SPDX-License-Identifier: MIT
#include "platform/bound_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/scoped_dir.h"

namespace ost {
namespace {

constexpr int kMaxDepth = 8;
constexpr size_t kMaxFiles = 512;

// Opens `name` in `directory` without blocking: O_NONBLOCK keeps the open of
// a FIFO without a writer (or a device waiting for a carrier) from waiting.
// A link is not followed: what is bound is what lies in the folder itself,
// as the page may read nothing from outside its folder.
ScopedFd OpenEntry(int directory, const char* name, struct stat& info) {
  ScopedFd fd(openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || fstat(fd.get(), &info) != 0) return ScopedFd();
  return fd;
}

}  // namespace

BoundFolder BoundFolder::Bind(const std::string& folder) {
  BoundFolder bound;
  ScopedFd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (directory.valid()) bound.bindDirectory(std::move(directory), "", 0);
  return bound;
}

void BoundFolder::bindDirectory(ScopedFd directory, const std::string& prefix, int depth) {
  ScopedDir dir(fdopendir(directory.get()));
  if (!dir) return;
  int fd = directory.release();  // now the stream's
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (files_.size() >= kMaxFiles) return;
    // What the folder's listing already names as neither a file nor a
    // folder (a link, a FIFO) is not opened at all.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG && entry->d_type != DT_DIR) continue;
    struct stat info {};
    ScopedFd opened = OpenEntry(fd, name.c_str(), info);
    if (!opened.valid()) continue;
    if (S_ISREG(info.st_mode)) {
      // Back to blocking reads; the other status flags were never set.
      if (fcntl(opened.get(), F_SETFL, 0) == 0) files_.push_back({prefix + name, std::move(opened)});
    } else if (S_ISDIR(info.st_mode) && depth + 1 < kMaxDepth) {
      bindDirectory(std::move(opened), prefix + name + "/", depth + 1);
    }
  }
}

bool BoundFolder::CopyTo(const std::string& destination, unsigned mode) const {
  if (!CreateDirectoryTree(destination, 0700)) return false;
  for (const auto& file : files_) {
    std::string path = JoinPath(destination, file.relativePath);
    if (!CreateDirectoryTree(DirectoryOf(path), 0700)) return false;
    if (!CopyDescriptorToNewFile(file.fd.get(), path, mode)) return false;
  }
  return true;
}

}  // namespace ost
