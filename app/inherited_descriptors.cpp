#include "app/inherited_descriptors.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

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

void CloseInheritedDescriptors(int keep) {
  if (keep < 3) {
    CloseRange(3, ~0u);
    return;
  }
  CloseRange(3, static_cast<unsigned>(keep) - 1);
  CloseRange(static_cast<unsigned>(keep) + 1, ~0u);
}

}  // namespace ost
