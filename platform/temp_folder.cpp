#include "platform/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ost {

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
  // mkdir applies the umask; a folder made here is set to 0700 explicitly,
  // one found here is only checked.
  if (mkdir(folder.c_str(), 0700) == 0) chmod(folder.c_str(), 0700);
  if (IsPrivateDirectory(folder)) return folder;
  return std::nullopt;
}

}  // namespace ost
