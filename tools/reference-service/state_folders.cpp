#include "tools/reference-service/state_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace ost::reference {

std::optional<std::string> PerUserStateFolder(const char* xdgDataHome, const std::optional<std::string>& home) {
  if (xdgDataHome && xdgDataHome[0] == '/') return JoinPath(xdgDataHome, "ostrelle-reference-service");
  if (!home) return std::nullopt;
  return JoinPath(*home, ".local/share/ostrelle-reference-service");
}

std::string ChooseStateFolder(const std::string& given, const std::string& configured, bool configuredWritable,
                              const std::string& perUser) {
  if (!given.empty()) return given;
  if (configuredWritable) return configured;
  return perUser;
}

bool WritableFolder(const std::string& path) {
  std::string folder = path;
  for (;;) {
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
    std::string parent = DirectoryOf(folder);
    if (parent.empty() || parent == folder) return false;
    folder = parent;
  }
}

}  // namespace ost::reference
