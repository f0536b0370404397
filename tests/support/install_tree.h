// SPDX-License-Identifier: MIT
#pragma once
// A temporary installation of this build, laid out as the real one:
// bin/ostrelle-companion and lib/ostrelle/ hard-linked from the build tree
// (copied where a link cannot be made), share/ostrelle/ with the build's
// languages and tables. The companion finds its modules and resources
// relative to its executable, so a test can change what this installation
// holds (replace a module, leave one out, put in a page of its own) without
// touching the build tree.

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ost::test {

class InstallTree {
 public:
  struct Options {
    // Module files of lib/ostrelle/ to leave out, e.g. "libost_http_curl.so".
    std::vector<std::string> withoutModules;
    // A folder whose content becomes share/ostrelle/Feedback/ (copied);
    // empty: the build's own Feedback folder, if it has one.
    std::string feedbackFolder;
  };
  InstallTree() : InstallTree(Options{}) {}
  explicit InstallTree(const Options& options);

  const std::string& root() const { return dir_.path(); }
  std::string companion() const { return dir_.file("bin/ostrelle-companion"); }
  std::string modulePath(const std::string& file) const { return dir_.file("lib/ostrelle/" + file); }
  std::string feedbackFolder() const { return dir_.file("share/ostrelle/Feedback"); }
  // Puts the build's module `file` in place (a link), as a package upgrade
  // would.
  void installModule(const std::string& file) const;
  // Replaces the module `file` with `bytes`, through a rename, as a package
  // upgrade does.
  void replaceModule(const std::string& file, const std::string& bytes) const;
  // Replaces the file at `relative` (to the root) with `bytes`, through a
  // rename, as a package upgrade does.
  void replaceFile(const std::string& relative, const std::string& bytes) const;

 private:
  TempDir dir_;
};

// The build tree's root (the folder holding bin/, lib/ and share/).
std::string BuildRoot();

// Copies `from` to `to`, with its folders, recursively.
void CopyTree(const std::string& from, const std::string& to);

}  // namespace ost::test
