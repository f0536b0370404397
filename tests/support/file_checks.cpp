// SPDX-License-Identifier: MIT
#include "tests/support/file_checks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/files.h"
#include "platform/glib_owned.h"
#include "platform/owned.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"
#include "platform/scoped_dir.h"

namespace ost::test {
// Missing folders are created with mode 0755, and any existing file is truncated. Errors from
// fwrite are not reported; the file is closed when `f` goes out of scope.
void WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (!CreateDirectoryTree(DirectoryOf(path), 0755)) throw std::runtime_error("cannot create folder for " + path);
  Owned<FILE, fclose> f(fopen(path.c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot write " + path);
  fwrite(bytes.data(), 1, bytes.size(), f.get());
}

std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args) {
  // Debian's own interpreter when present: version managers' shims on PATH
  // cost a third of a second per start.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // The `timeout` command kills python after 30 seconds. It then exits with a nonzero status,
  // which this function turns into nullopt.
  std::vector<const char*> argv = {"timeout", "30", python, "-c", script.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // Only standard output is captured; python's standard error stays attached to the test's.
  gchar* given = nullptr;
  gint status = 0;
  gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                  nullptr, &given, nullptr, &status, nullptr);
  // The captured buffer is freed by GCharsPtr whether or not the run succeeded.
  GCharsPtr out(given);
  std::string text = out ? out.get() : "";
  if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::optional<nlohmann::json> ReadWithPython(const std::string& path) {
  // `default=repr` makes json.dumps write bytes and datetime values as their repr strings instead
  // of failing.
  auto text = RunPython(
      "import json, plistlib, sys\n"
      "with open(sys.argv[1], 'rb') as f: value = plistlib.load(f)\n"
      "print(json.dumps(value, default=repr))\n",
      {path});
  if (!text) return std::nullopt;
  // nlohmann::json::parse throws if the printed text is not valid JSON.
  return nlohmann::json::parse(*text);
}

int ModeOf(const std::string& path) {
  struct stat st {};
  // lstat reports a symbolic link's own mode, not its target's.
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Returns the folder's entries other than "." and "..", sorted so that comparisons do not depend
// on readdir order. The result is empty when the folder cannot be opened.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (ScopedDir dir{opendir(folder.c_str())}) {
    while (const dirent* item = readdir(dir.get())) {
      std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ost::test
