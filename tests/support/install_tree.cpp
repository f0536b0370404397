// SPDX-License-Identifier: MIT
#include "tests/support/install_tree.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "platform/system_info.h"

namespace ost::test {
namespace {

namespace fs = std::filesystem;

void LinkOrCopy(const std::string& from, const std::string& to) {
  // The folders are made first, since neither a hard link nor a copy creates them.
  fs::create_directories(fs::path(to).parent_path());
  std::error_code error;
  fs::create_hard_link(from, to, error);
  // A hard link fails across file systems or when `to` already exists; the copy then overwrites,
  // so installModule also replaces a module already in place.
  if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

// The parent of the folder holding the test executable, where bin/, lib/ and share/ sit.
std::string BuildRoot() { return DirectoryOf(ExecutableDirectory()); }

void CopyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

InstallTree::InstallTree(const Options& options) {
  std::string build = BuildRoot();
  LinkOrCopy(build + "/bin/ostrelle-companion", companion());
  for (const auto& entry : fs::recursive_directory_iterator(build + "/lib/ostrelle")) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), build + "/lib/ostrelle").string();
    bool left = false;
    // Names are compared with the path relative to lib/ostrelle, so a module in a subfolder is
    // left out only by that path, such as "sub/x.so".
    for (const auto& name : options.withoutModules) left = left || name == relative;
    if (!left) LinkOrCopy(entry.path(), dir_.file("lib/ostrelle/" + relative));
  }
  std::string share = dir_.file("share/ostrelle");
  fs::create_directories(share);
  // Only the top level of share/ostrelle is linked; the Feedback folder is copied whole below,
  // from the build or from the options.
  for (const auto& entry : fs::directory_iterator(build + "/share/ostrelle")) {
    if (entry.is_regular_file()) LinkOrCopy(entry.path(), share + "/" + entry.path().filename().string());
  }
  std::string feedback = options.feedbackFolder.empty() ? build + "/share/ostrelle/Feedback" : options.feedbackFolder;
  if (fs::is_directory(feedback)) CopyTree(feedback, feedbackFolder());
}

void InstallTree::installModule(const std::string& file) const {
  LinkOrCopy(BuildRoot() + "/lib/ostrelle/" + file, modulePath(file));
}

void InstallTree::replaceModule(const std::string& file, const std::string& bytes) const {
  replaceFile("lib/ostrelle/" + file, bytes);
}

void InstallTree::replaceFile(const std::string& relative, const std::string& bytes) const {
  // Writing in place would change the build tree's file through the hard link; writing a ".new"
  // file and renaming it over the target swaps only this tree's directory entry, and a process
  // holding the old file keeps it.
  std::string staged = dir_.write(relative + ".new", bytes);
  if (rename(staged.c_str(), dir_.file(relative).c_str()) != 0) throw std::runtime_error("rename failed");
}

}  // namespace ost::test
