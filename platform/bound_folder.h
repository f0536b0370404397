// SPDX-License-Identifier: MIT
#pragma once
// A folder of installed files bound when the companion starts: every regular
// file in it is kept open. A package upgrade renames new files over the old
// names, so the files bound stay readable, as they were, behind the
// descriptors; a copy made from them later holds the build the companion
// started with, never a mix of two.

#include <string>
#include <vector>

#include "platform/files.h"

namespace ost {

class BoundFolder {
 public:
  BoundFolder() = default;
  BoundFolder(BoundFolder&&) = default;
  BoundFolder& operator=(BoundFolder&&) = default;
  BoundFolder(const BoundFolder&) = delete;
  BoundFolder& operator=(const BoundFolder&) = delete;

  // Opens every regular file under `folder`, in sub-folders too (at most 8
  // deep, 512 files). No open blocks: a FIFO, a device or anything else that
  // is not a regular file or a folder is left out, as if missing. Empty when
  // the folder cannot be read.
  static BoundFolder Bind(const std::string& folder);

  bool empty() const { return files_.empty(); }
  size_t size() const { return files_.size(); }

  // Writes the bound files, as they were when bound, under `destination`
  // with the same relative paths: folders 0700, files `mode`. `destination`
  // must not exist yet. False when any file could not be written (what was
  // written stays for the caller to remove). Main thread, or one thread at a
  // time.
  bool CopyTo(const std::string& destination, unsigned mode) const;

 private:
  struct File {
    std::string relativePath;  // "index.html", "i18n/en.js"
    ScopedFd fd;
  };
  void bindDirectory(ScopedFd directory, const std::string& prefix, int depth);

  std::vector<File> files_;
};

}  // namespace ost
