// SPDX-License-Identifier: MIT
#include "app/inherited_descriptors.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ost {
namespace {

// Closes [first, last]; close_range where the kernel has it (5.9), else
// each open descriptor in the range, as /proc lists them.
void CloseRange(unsigned first, unsigned last) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0u) == 0) return;
  std::vector<int> open;
  if (DIR* listing = opendir("/proc/self/fd")) {
    int own = dirfd(listing);
    while (dirent* entry = readdir(listing)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != own && static_cast<unsigned>(fd) >= first && static_cast<unsigned>(fd) <= last) open.push_back(fd);
    }
    closedir(listing);
  }
  for (int fd : open) close(fd);
}

}  // namespace

void CloseInheritedDescriptors(std::vector<int> keep) {
  std::erase_if(keep, [](int fd) { return fd < 3; });
  std::sort(keep.begin(), keep.end());
  unsigned first = 3;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > first) CloseRange(first, static_cast<unsigned>(fd) - 1);
    first = static_cast<unsigned>(fd) + 1;
  }
  CloseRange(first, ~0u);
}

}  // namespace ost
