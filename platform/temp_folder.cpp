// SPDX-License-Identifier: MIT
#include "platform/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files.h"

namespace ost {
namespace {

// Sets a folder of ours back to 0700 when its mode has drifted (a umask at
// creation, a copy, a hand-made folder). Opened without following a link and
// checked on the descriptor, so that the mode changed is that of the very
// folder found to be ours; a link, a file or another user's folder is left
// as it is. A folder we cannot even open for reading stays refused.
void RepairOwnFolderMode(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) == 0700) return;
  fchmod(fd.get(), 0700);
}

}  // namespace

bool IsPrivateDirectory(const std::string& path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

std::optional<std::string> UserTemporaryDirectory() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsPrivateDirectory(runtime)) return std::string(runtime);

  const char* tmp = getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string folder = (base == "/" ? "" : base) + "/ostrelle-" + std::to_string(geteuid());
  // mkdir applies the umask, and a folder of ours left from before may have
  // any mode: either is set to 0700 here. The runtime folder above belongs
  // to the login session and is only checked.
  mkdir(folder.c_str(), 0700);
  RepairOwnFolderMode(folder);
  if (IsPrivateDirectory(folder)) return folder;
  return std::nullopt;
}

}  // namespace ost
