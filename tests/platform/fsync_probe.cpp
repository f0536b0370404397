// SPDX-License-Identifier: MIT
#include "tests/platform/fsync_probe.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ost::test {
namespace {
// Backing storage for FsyncProbe::failFolders; the static reference below is bound to it, so tests
// set and clear this bool.
bool fail = false;
}  // namespace

bool& FsyncProbe::failFolders = fail;

std::vector<std::string>& FsyncProbe::foldersFlushed() {
  // Function-local static, so the list exists on first use even if fsync is called before other
  // statics are initialised.
  static std::vector<std::string> folders;
  return folders;
}

void FsyncProbe::reset() {
  foldersFlushed().clear();
  failFolders = false;
}

}  // namespace ost::test

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  // RTLD_NEXT finds the next fsync after this definition, normally the C library's, looked up
  // once.
  static auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    char path[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating NUL, so only its length n is used; a failed readlink records
    // an empty path.
    ssize_t n = readlink(link.c_str(), path, sizeof path);
    ost::test::FsyncProbe::foldersFlushed().emplace_back(path, n > 0 ? static_cast<size_t>(n) : 0);
    // Returning here skips the real fsync, so a failed folder is really left unflushed.
    if (ost::test::FsyncProbe::failFolders) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd);
}
