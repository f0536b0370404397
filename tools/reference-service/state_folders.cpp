// SPDX-License-Identifier: MIT
#include "tools/reference-service/state_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/files.h"

namespace ost::reference {

// An XDG_DATA_HOME that is unset, empty or relative (say "data") is ignored and the home folder is
// used instead; with neither, there is no per-user folder at all.
std::optional<std::string> PerUserStateFolder(const char* xdgDataHome, const std::optional<std::string>& home) {
  if (xdgDataHome && xdgDataHome[0] == '/') return JoinPath(xdgDataHome, "ostrelle-reference-service");
  if (!home) return std::nullopt;
  return JoinPath(*home, ".local/share/ostrelle-reference-service");
}

// The command line wins even over a writable build folder, and the per-user folder is returned as
// given, so an empty `perUser` gives an empty choice.
std::string ChooseStateFolder(const std::string& given, const std::string& configured, bool configuredWritable,
                              const std::string& perUser) {
  if (!given.empty()) return given;
  if (configuredWritable) return configured;
  return perUser;
}

// Walks up from `path` to the nearest ancestor that exists: for /var/lib/a/b where only /var/lib
// exists, /var/lib is judged; an existing non-directory gives false without going further up.
bool WritableFolder(const std::string& path) {
  std::string folder = path;
  for (;;) {
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
    std::string parent = DirectoryOf(folder);
    // Stops when DirectoryOf gives nothing or the path itself, so the walk cannot loop.
    if (parent.empty() || parent == folder) return false;
    folder = parent;
  }
}

CaFolderChoice ChooseCaFolder(const std::string& configured, bool rootOnly, uid_t euid) {
  // Without the root-only rule, plain writability decides and nothing is refused.
  if (!rootOnly) return {WritableFolder(configured), {}};
  // Not root: an empty refusal with useConfigured false, so the caller falls back to the per-user
  // folder.
  if (euid != 0) return {};
  // Root makes the folder (0755) and the keys (0600) itself when missing.
  // The folder above too: its owner could put another folder in its place.
  const std::pair<std::string, mode_t> owned[] = {{DirectoryOf(configured), 022},
                                                  {configured, 022},
                                                  {JoinPath(configured, "dev-ca.pem"), 022},
                                                  {JoinPath(configured, "server.pem"), 022},
                                                  {JoinPath(configured, "dev-ca-key.pem"), 077},
                                                  {JoinPath(configured, "server-key.pem"), 077}};
  for (const auto& [path, othersMayNot] : owned) {
    struct stat st {};
    // lstat, not stat: a symbolic link is judged as itself and refused below. Entries that are
    // missing pass, since root creates them.
    if (lstat(path.c_str(), &st) != 0) continue;
    // 022 forbids group and other write; 077 forbids any group or other bit, so a key at 0640
    // (0640 & 077 = 040) is refused.
    if (st.st_uid != 0 || (st.st_mode & othersMayNot) != 0 || S_ISLNK(st.st_mode)) {
      char mode[16];
      snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return {false, path + " is not root's alone (owner " + std::to_string(st.st_uid) + ", mode " + mode +
                         "), and the companion installed here trusts the CA whose key is kept there: remove " +
                         configured + " (a new CA is made there) or give it back to root (chown -R root:root " +
                         configured + "; chmod 0755 " + configured + ")"};
    }
  }
  return {true, {}};
}

}  // namespace ost::reference
