// SPDX-License-Identifier: MIT
#include "tests/support/temp_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "platform/preferences.h"
#include "reports/report_store.h"

namespace ost::test {

TempHome::TempHome() {
  // The .config and run folders are made, owner-only, before the variables below point at them.
  mkdir(configDir().c_str(), 0700);
  mkdir(dir_.file("run").c_str(), 0700);
  // Each old value, or its absence, is saved before anything is set, so the destructor can put
  // back exactly what was there and unset a variable that had none.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
    const char* old = getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  setenv("HOME", path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", configDir().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir_.file("run").c_str(), 1);
  // With XDG_DATA_HOME unset, the data folder falls back to home/.local/share, which is where
  // reportFolder() points.
  unsetenv("XDG_DATA_HOME");
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void TempHome::setConsent(bool consent) const {
  PlistDict prefs;
  Set(prefs, "automaticFeedback", consent);
  // The file is named after kApplicationDomain with a .plist suffix in the config folder and holds
  // a dictionary with only this key, so each call replaces the whole preference file.
  AtomicWriteFile(configDir() + "/" + kApplicationDomain + ".plist", WritePlistXml(PlistValue(std::move(prefs))));
}

std::string TempHome::reportFolder() const { return dir_.file(".local/share/cn.local.ostrelle/AutomaticFeedback"); }
std::string TempHome::formerReportFolder() const { return FormerReportFolder(path()); }
std::string TempHome::queueFile() const { return JoinPath(reportFolder(), "queue.plist"); }
std::string TempHome::lockFile() const { return JoinPath(reportFolder(), "queue.lock"); }

// Nothing is returned both when the file cannot be read and when its root is not an array.
std::optional<PlistArray> ReadQueueIn(const std::string& folder) {
  auto root = ReadPlistFile(JoinPath(folder, "queue.plist"));
  if (!root || !root->is<PlistArray>()) return std::nullopt;
  return *root->as<PlistArray>();
}

void WriteQueueIn(const std::string& folder, const PlistArray& queue) {
  CreateDirectoryTree(folder, 0700);
  // The folder tree is made with mode 0700 first, then the file is written atomically with mode
  // 0600.
  AtomicWriteFile(JoinPath(folder, "queue.plist"), WritePlistXml(PlistValue(queue)), 0600);
}

std::optional<PlistArray> TempHome::queue() const { return ReadQueueIn(reportFolder()); }
void TempHome::writeQueue(const PlistArray& queue) const { WriteQueueIn(reportFolder(), queue); }

bool TempHome::reportFolderExists() const { return std::filesystem::is_directory(reportFolder()); }

bool TempHome::handTo(uid_t user) const {
  namespace fs = std::filesystem;
  // Every chown runs even after a failure, because `&& ok` comes last and never short-circuits the
  // call; the result is false if any single one failed.
  bool ok = chown(path().c_str(), user, user) == 0;
  for (const auto& item : fs::recursive_directory_iterator(path()))
    ok = chown(item.path().c_str(), user, user) == 0 && ok;
  return ok;
}

std::vector<std::string> TempHome::createdPaths() const {
  std::vector<std::string> found;
  namespace fs = std::filesystem;
  // Paths are relative to the home, such as .local/share; .config and run, which the constructor
  // makes, are neither listed nor descended into.
  for (auto it = fs::recursive_directory_iterator(path()); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = fs::relative(it->path(), path()).string();
    if (relative == ".config" || relative == "run") {
      it.disable_recursion_pending();
      continue;
    }
    found.push_back(relative);
  }
  return found;
}

}  // namespace ost::test
